import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { useStoredValue } from "../hooks/useStoredValue";
import { inputStyle } from "../styles";
import { Layer } from "../layers/Layer";
import { Chip, heldOff } from "../ui/bits";
import { ReadFailed } from "../ui/ReadGate";
import { fill, T } from "../texts";
import { birthdayLabel, parseBirthday, saveBirthday, type MonthDay } from "./birthday";

export function BirthdayRow() {
  // The editor opens on the stored birthday: not before it is read, so a save
  // never replaces one the user was not shown.
  const birthday = useStoredValue<MonthDay | null>(null);
  const stored = birthday.value;
  const [editing, setEditing] = useState<MonthDay | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  // A read that fails keeps 设置 closed and says so, with a way to read again.
  const read = () => void birthday.read(async () => parseBirthday(await invoke<string | null>("get_app_meta_cmd", { key: "birthday_md" }))).catch((e) => console.error(T.birthday.logRead, e));
  useEffect(read, []);
  const unread = !birthday.ready && birthday.failed !== null;

  // Set before the first await: a second press in the same moment saves nothing more.
  const savingNow = useRef(false);
  const save = async () => {
    if (!editing || savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setError("");
    try {
      await saveBirthday(editing);
      birthday.store(editing);
      setEditing(null);
    } catch (e) {
      setError(fill(T.birthday.failed, { error: errorText(e) }));
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const cancel = () => setEditing(null);

  const select = (value: number, count: number, suffix: string, onChange: (n: number) => void) => (
    <select value={value} onChange={(e) => onChange(Number(e.target.value))} style={inputStyle}>
      {Array.from({ length: count }, (_, i) => (
        <option key={i + 1} value={i + 1}>
          {i + 1 + suffix}
        </option>
      ))}
    </select>
  );

  return (
    <div data-testid="birthday-row" style={{ padding: "12px 14px", borderTop: `1px dashed ${palette.outlineVariant}` }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        {unread ? (
          <span style={{ flex: 1, minWidth: 0 }}>
            <ReadFailed error={birthday.failed} onRetry={read} />
          </span>
        ) : (
          <span style={{ flex: 1, fontSize: 14, color: stored ? palette.onSurface : palette.outline }}>{stored ? birthdayLabel(stored) : T.birthday.empty}</span>
        )}
        {!editing && (
          <Chip disabled={!birthday.ready} aria-busy={!birthday.ready} onClick={() => setEditing(stored ?? { month: 1, day: 1 })}>
            {stored ? T.birthday.change : T.birthday.set}
          </Chip>
        )}
      </div>
      {editing && (
        // An inline form: Escape and a press elsewhere close it as 取消 does.
        <Layer covers="none" onEscape={saving ? null : cancel} onOutsidePress={saving ? undefined : cancel}>
          <div style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 8, flexWrap: "wrap" }}>
            {select(editing.month, 12, T.birthday.monthOption, (month) => setEditing({ ...editing, month }))}
            {select(editing.day, 31, T.birthday.dayOption, (day) => setEditing({ ...editing, day }))}
            <Chip selected {...heldOff(saving, () => void save())}>
              {saving ? T.birthday.saving : T.common.save}
            </Chip>
            <Chip disabled={saving} onClick={cancel}>
              {T.common.cancel}
            </Chip>
          </div>
        </Layer>
      )}
      {error && <div role="alert" style={{ color: "#b42318", fontSize: 12, marginTop: 6 }}>{error}</div>}
    </div>
  );
}
