import PendingApp from "./PendingApp";

export default function HistoryApp({ onClose }: { onClose: () => void }) {
  return <PendingApp title="历史" dark={true} onClose={onClose} />;
}
