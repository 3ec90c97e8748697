import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { useLatestWrite } from "../hooks/useLatestWrite";
import { listHome } from "../layers/places";
import { useStoredValue } from "../hooks/useStoredValue";
import { showToast } from "../services";
import { ReadFailed } from "../ui/ReadGate";
import { Switch } from "../ui/Switch";
import { fill, T } from "../texts";

interface Memory {
  id: number;
  memory_content: string;
  tags: string;
  importance_score: number;
}

export function MemoryPanel() {
  const [memories, setMemories] = useState<Memory[] | null>(null);
  // Why the memories, or the switch's stored state, could not be read; null once read.
  const [memoriesFailed, setMemoriesFailed] = useState<unknown>(null);
  const [cloudFailed, setCloudFailed] = useState<unknown>(null);
  // How many memories are in the cloud index: a count not read is said, never shown as 0 / 0.
  const coverage = useStoredValue({ embedded: 0, total: 0 });
  const cloud = useLatestWrite<boolean>(true, (on: boolean) => invoke("set_app_meta_cmd", { key: "memory_embedding_enabled", value: on ? "true" : "false" }));

  const loadCoverage = useCallback(async () => {
    try {
      await coverage.read(() => invoke<{ embedded: number; total: number }>("get_memory_embedding_coverage"));
    } catch (e) {
      console.error("[MemoryPanel] coverage failed:", e);
    }
  }, []);

  const loadMemories = useCallback(() => {
    setMemoriesFailed(null);
    invoke<Memory[]>("get_memories_cmd").then(
      (m) => setMemories(m ?? []),
      (e) => {
        console.error("[MemoryPanel] load failed:", e);
        setMemoriesFailed(e ?? "");
      },
    );
  }, []);

  // The first render's `cloud.loaded` is the one of every render. The switch shows
  // its default until read; a failed read says so, as what it shows is a guess.
  const loadCloud = useCallback(() => {
    setCloudFailed(null);
    invoke<string | null>("get_app_meta_cmd", { key: "memory_embedding_enabled" }).then(
      (v) => cloud.loaded(v !== "false"),
      (e) => {
        console.error("[MemoryPanel] memory_embedding_enabled read failed:", e);
        setCloudFailed(e ?? "");
      },
    );
  }, []);

  useEffect(() => {
    loadMemories();
    void loadCoverage();
    loadCloud();
  }, [loadCoverage, loadMemories, loadCloud]);

  // A memory deleted from the keyboard leaves the user on the next one's 删除, else
  // the previous one's, else on the note that none is left: never on the switch above.
  const emptyNote = useRef<HTMLDivElement>(null);
  const remove = async (id: number) => {
    try {
      await invoke("delete_memory_cmd", { id });
      setMemories((list) => (list ?? []).filter((m) => m.id !== id));
      await loadCoverage();
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  return (
    <div>
      <div className="j-mat">
        <div className="j-mat-core" style={{ padding: 12 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
            <span style={{ flex: 1, fontWeight: 600, fontSize: 14 }}>{T.memory.switchTitle}</span>
            <Switch checked={cloud.value} onCheckedChange={(on) => void cloud.choose(on).catch((e) => showToast(errorText(e), "error"))} aria-label={T.memory.switchTitle} />
          </div>
          {cloudFailed !== null && <ReadFailed error={cloudFailed} onRetry={loadCloud} />}
          <p style={{ fontSize: 12, color: palette.onSurfaceVariant, lineHeight: 1.6, margin: "6px 0" }}>{T.memory.switchNote}</p>
          {coverage.ready && <div style={{ fontSize: 12, color: palette.secondary }}>{fill(T.memory.coverage, coverage.value)}</div>}
          {!coverage.ready && coverage.failed !== null && <ReadFailed error={coverage.failed} onRetry={() => void loadCoverage()} />}
        </div>
      </div>
      {memories === null && memoriesFailed !== null && (
        <div style={{ marginTop: 12 }}>
          <ReadFailed error={memoriesFailed} onRetry={loadMemories} />
        </div>
      )}
      {memories === null && memoriesFailed === null && <div style={{ color: palette.outline, fontSize: 13, marginTop: 12 }}>{T.common.loading}</div>}
      {memories?.length === 0 && <div ref={emptyNote} tabIndex={-1} style={{ color: palette.outline, fontSize: 13, marginTop: 12 }}>{T.memory.empty}</div>}
      <div data-list="memories" aria-busy={memories === null && memoriesFailed === null} ref={listHome(() => emptyNote.current)} style={{ display: "flex", flexDirection: "column", gap: 8, marginTop: 12 }}>
        {memories?.map((m) => (
          <div key={m.id} data-testid="memory-card" data-list-item={m.id} style={{ background: palette.surfaceBright, border: `1px solid ${palette.outlineVariant}`, borderRadius: 10, padding: 10 }}>
            <div style={{ fontSize: 14, color: palette.onSurface, lineHeight: 1.5 }}>{m.memory_content}</div>
            <div style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 6, fontSize: 11.5, color: palette.outline }}>
              {m.tags && <span>#{m.tags}</span>}
              <span>{fill(T.memory.importance, { importance_score: m.importance_score })}</span>
              <button type="button" onClick={() => void remove(m.id)} style={{ marginLeft: "auto", border: "none", background: "transparent", color: "#b42318", cursor: "pointer", fontSize: 12 }}>
                {T.common.delete}
              </button>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
