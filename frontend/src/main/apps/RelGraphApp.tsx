import PendingApp from "./PendingApp";

export default function RelGraphApp({ onClose }: { onClose: () => void }) {
  return <PendingApp title="关系链" dark={true} onClose={onClose} />;
}
