import PendingApp from "./PendingApp";

export default function CalendarApp({ onClose }: { onClose: () => void }) {
  return <PendingApp title="日历" dark={false} onClose={onClose} />;
}
