import { BookOpen, ChevronLeft, Flower2 } from "lucide-react";
import { useEffect } from "react";
import { palette } from "../../shared/palette";
import { useMoments } from "../hooks/useMoments";
import { T } from "../texts";
import { ReadFailed } from "../ui/ReadGate";
import catPicture from "../../assets/home-cat.svg";
import { MomentCard } from "./MomentCard";
import { dateTicket } from "./moments";

const M = T.moments;
const NONE: readonly string[] = [];

/** The moments tab: every OC's feed, styled as a hand-made journal. */
export function MomentsJournal({ onClose }: { onClose: () => void }) {
  const { moments, loading, failed, loadAllMoments, setLiked, addComment, pendingComments } = useMoments();

  useEffect(() => {
    void loadAllMoments();
  }, [loadAllMoments]);

  return (
    <div data-testid="moments-journal" className="j-paper-sprinkle" style={{ height: "100%", overflowY: "auto" }}>
      <header style={{ position: "relative", height: 180, background: `linear-gradient(135deg, ${palette.secondaryContainer}, ${palette.primaryContainer})` }}>
        <span aria-hidden className="washi-tape washi-tape--mist" style={{ position: "absolute", top: 0, left: 0, right: 0, width: "auto", height: 14, backgroundSize: "auto 100%", backgroundRepeat: "repeat-x" }} />
        <button type="button" onClick={onClose} style={{ position: "absolute", top: 22, left: 12, display: "flex", alignItems: "center", gap: 2, border: "none", borderRadius: 999, padding: "4px 12px 4px 6px", background: "rgba(255, 255, 255, 0.6)", backdropFilter: "blur(4px)", color: palette.onSurfaceVariant, fontSize: 13, cursor: "pointer" }}>
          <ChevronLeft size={18} />
          {T.common.back}
        </button>
        <div data-testid="moments-date" className="ticket-edge" style={{ position: "absolute", top: 22, right: 14, display: "flex", alignItems: "center", gap: 4, padding: "4px 10px 4px 14px", background: palette.surfaceBright, color: palette.onSecondaryFixedVariant, fontSize: 12, fontWeight: 700, transform: "rotate(2deg)", boxShadow: "0 1px 4px rgba(70, 90, 110, 0.15)" }}>
          {dateTicket(new Date(), M.month, M.day)}
          <Flower2 aria-hidden size={13} color="#d98aa5" />
        </div>
        <h2 style={{ position: "absolute", left: 20, bottom: 18, margin: 0, fontSize: 26, fontWeight: 800, letterSpacing: "0.1em", color: palette.onSecondaryFixed }}>{M.title}</h2>
        <div aria-hidden style={{ position: "absolute", right: 24, bottom: -24, width: 56, height: 56, borderRadius: 12, background: palette.secondary, color: "#fff", display: "flex", alignItems: "center", justifyContent: "center", boxShadow: palette.elev2 }}>
          <BookOpen size={26} />
        </div>
      </header>
      <div data-list="moments" aria-busy={loading && failed === null} style={{ display: "flex", flexDirection: "column", gap: 18, padding: "40px 16px 96px" }}>
        {moments.length === 0 &&
          (failed !== null ? (
            // Not read is not empty: the journal cannot say whether there are moments.
            <ReadFailed error={failed} onRetry={() => void loadAllMoments()} />
          ) : loading ? (
            <div style={{ textAlign: "center", color: palette.outline, fontSize: 13, marginTop: 24 }}>{M.loading}</div>
          ) : (
            <div data-testid="moments-empty" style={{ textAlign: "center", color: palette.outline, fontSize: 13, marginTop: 24 }}>
              <img src={catPicture} alt="" width={96} style={{ opacity: 0.85 }} />
              <div style={{ marginTop: 8 }}>{M.empty}</div>
            </div>
          ))}
        {moments.map((m, i) => (
          <MomentCard key={m.id} moment={m} index={i} onLike={(liked) => void setLiked(m.id, liked)} pending={pendingComments.get(m.id) ?? NONE} onComment={(text) => void addComment(m.id, text)} />
        ))}
      </div>
    </div>
  );
}
