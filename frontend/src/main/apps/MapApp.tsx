import PendingApp from "./PendingApp";

export default function MapApp({ onClose }: { onClose: () => void }) {
  return <PendingApp title="地图" dark={true} onClose={onClose} />;
}
