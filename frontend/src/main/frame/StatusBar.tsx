import { BatteryFull, Signal, Wifi } from "lucide-react";
import { useEffect, useState } from "react";
import { clock12, msToNextMinute } from "../timeFormat";

export function StatusBar() {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      setNow(new Date());
      interval = setInterval(() => setNow(new Date()), 60_000);
    }, msToNextMinute(new Date()));
    return () => {
      clearTimeout(first);
      if (interval) clearInterval(interval);
    };
  }, []);
  return (
    <div
      style={{ position: "absolute", top: 36, left: 0, right: 0, height: 28, display: "flex", alignItems: "center", padding: "0 20px", fontSize: 13, fontWeight: 600, color: "var(--j-on-surface)" }}
    >
      <span data-testid="status-clock">{clock12(now)}</span>
      <span aria-hidden style={{ marginLeft: "auto", display: "flex", gap: 6, alignItems: "center" }}>
        <Signal size={14} strokeWidth={2.2} />
        <Wifi size={14} strokeWidth={2.2} />
        <BatteryFull size={18} strokeWidth={2} />
      </span>
    </div>
  );
}
