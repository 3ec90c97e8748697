import { useState } from "react";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { FieldCardEditor } from "../ui/FieldCardEditor";
import { GhostButton, GroupTitle } from "../ui/bits";
import { ReadGate } from "../ui/ReadGate";
import { T } from "../texts";

export interface WorldFields {
  world_description: string;
  oc_location: string;
  shared_setting: string;
}

/** Where the shared setting is read apart from the other fields: how its read went. */
export interface SharedRead {
  ready: boolean;
  failed: unknown;
  onRetry: () => void;
}

export function WorldEditor({ value, onChange, shared }: { value: WorldFields; onChange: (change: Partial<WorldFields>) => void; shared?: SharedRead }) {
  const [ask, setAsk] = useState(false);
  const fillExample = () => onChange({ world_description: T.world.exampleDescription, oc_location: T.world.exampleLocation });
  return (
    <div>
      <GhostButton onClick={() => (value.world_description.trim() || value.oc_location.trim() ? setAsk(true) : fillExample())}>{T.world.fillExample}</GhostButton>
      <GroupTitle>{T.world.outline}</GroupTitle>
      <div style={{ display: "flex", flexDirection: "column", gap: 10 }}>
        <FieldCardEditor live label={T.world.description[0]} placeholder={T.world.description[1]} value={value.world_description} onChange={(v) => onChange({ world_description: v })} />
        <FieldCardEditor live label={T.world.location[0]} placeholder={T.world.location[1]} multiline={false} value={value.oc_location} onChange={(v) => onChange({ oc_location: v })} />
      </div>
      <GroupTitle>{T.world.rules}</GroupTitle>
      <ReadGate ready={shared?.ready ?? true} failed={shared?.failed} onRetry={shared?.onRetry}>
        <FieldCardEditor live label={T.world.shared[0]} placeholder={T.world.shared[1]} value={value.shared_setting} onChange={(v) => onChange({ shared_setting: v })} />
      </ReadGate>
      <ConfirmDialog
        open={ask}
        title={T.world.overwriteTitle}
        message={T.world.overwriteMessage}
        confirmLabel={T.world.overwrite}
        onConfirm={() => {
          fillExample();
          setAsk(false);
        }}
        onCancel={() => setAsk(false)}
      />
    </div>
  );
}
