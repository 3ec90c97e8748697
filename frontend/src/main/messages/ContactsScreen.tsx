import { ChevronLeft, Coffee, Plus } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../shell";
import { palette } from "../../shared/palette";
import { useContacts } from "../hooks/useContacts";
import { useOcRegistry, type OcRegistryEntry } from "../hooks/useOcRegistry";
import { useWorlds } from "../hooks/useWorlds";
import { enterConfirms } from "../keys";
import { useDraft } from "../layers/drafts";
import { Layer } from "../layers/Layer";
import { OcSetup } from "../oc/OcSetup";
import { affinityCups } from "../oc/npc/npcLogic";
import { fieldStyle } from "../styles";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ReadFailed } from "../ui/ReadGate";
import { initials } from "../ui/textCount";
import { fill, T } from "../texts";
import catPicture from "../../assets/home-cat.svg";
import { groupNpcs, groupOcs, npcSecondLine, type NpcContact } from "./contacts";
import { NpcDetail } from "./NpcDetail";
import { OcList } from "./OcList";
import { SlideScreen } from "./SlideScreen";

const C = T.contacts;
const WORLD_NAME_MAX = 50;

function NpcRow({ npc, line, index, onOpen }: { npc: NpcContact; line: string; index: number; onOpen: () => void }) {
  const [hover, setHover] = useState(false);
  const cups = affinityCups(npc.affinity);
  return (
    <motion.button
      type="button"
      data-testid="npc-row"
      aria-label={fill(C.viewNpc, { npc_name: npc.npc_name })}
      initial={{ opacity: 0, y: 6 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ delay: 0.03 * index }}
      onClick={onOpen}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      className="paper-shadow"
      style={{ position: "relative", display: "flex", alignItems: "center", gap: 12, width: "100%", textAlign: "left", padding: "10px 12px 10px 26px", borderRadius: 8, border: `1px solid ${palette.outlineVariant}`, background: hover ? palette.surfaceContainerLow : palette.surfaceBright, cursor: "pointer" }}
    >
      {[0, 1].map((i) => (
        <span key={i} aria-hidden style={{ position: "absolute", left: 8, top: i === 0 ? "30%" : "62%", width: 8, height: 8, borderRadius: 4, background: palette.background, boxShadow: "inset 0 1px 2px rgba(70, 90, 110, 0.35)" }} />
      ))}
      <span aria-hidden style={{ width: 36, height: 36, borderRadius: 18, flexShrink: 0, background: palette.tertiaryContainer, color: palette.tertiary, fontSize: 13, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center" }}>
        {initials(npc.npc_name)}
      </span>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "block", fontSize: 15, fontWeight: 600, color: palette.onSurface, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{npc.npc_name}</span>
        <span style={{ display: "block", fontSize: 12, color: palette.outline, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{line}</span>
      </span>
      <span data-testid="npc-cups" data-cups={cups} aria-hidden style={{ display: "flex", gap: 2, flexShrink: 0 }}>
        {Array.from({ length: cups }, (_, i) => (
          <Coffee key={i} size={12} color={palette.tertiaryFixedDim} fill={palette.tertiaryFixedDim} />
        ))}
      </span>
    </motion.button>
  );
}

/** The contacts tab: the user's OCs with their worlds, and the NPCs of their stories. */
export function ContactsScreen({ onClose }: { onClose: () => void }) {
  const { ocs, ocsReady, ocsFailed, loadOcs, deleteOc } = useOcRegistry();
  const { worlds, worldsReady, worldsFailed, loadWorlds, renameWorld, setOcWorld } = useWorlds();
  const { npcs, pendingCount, loading, ready: npcsReady, failed: npcsFailed, loadContacts } = useContacts();
  // The OCs are grouped by their worlds: shown once both lists were read, and a
  // failure of either is said in their place.
  const ocListFailed = ocsFailed ?? worldsFailed;
  const [creating, setCreating] = useState(false);
  const [detail, setDetail] = useState<NpcContact | null>(null);
  const [deleting, setDeleting] = useState<OcRegistryEntry | null>(null);
  // The world being renamed and the name typed for it are drafts: taken down with
  // the screen, the dialog comes back with its text. Only 取消 or 保存 end them.
  const [renamingId, setRenamingId, endRenaming] = useDraft<string | null>("contacts:rename-world", null);
  const renaming = worlds.find((w) => w.world_id === renamingId) ?? null;
  const [worldName, setWorldName, endWorldName] = useDraft(`world-name:${renamingId ?? ""}`, renaming?.name ?? "");
  const nameChanged = renaming !== null && worldName !== renaming.name;
  // Why the last 保存 or 移动 was refused, said in its dialog until it is asked again or left.
  const [renameError, setRenameError] = useState<string | null>(null);
  const stopRenaming = () => {
    setRenameError(null);
    endWorldName();
    endRenaming();
  };
  const [moving, setMoving] = useState<OcRegistryEntry | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const [moveError, setMoveError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const newOc = useRef<HTMLButtonElement>(null);

  const reload = useCallback(() => Promise.all([loadOcs(), loadWorlds()]), [loadOcs, loadWorlds]);
  useEffect(() => {
    void reload();
    void loadContacts();
  }, [reload, loadContacts]);

  const ocGroups = useMemo(() => groupOcs(ocs, worlds, C.noWorld), [ocs, worlds]);
  const npcGroups = useMemo(() => groupNpcs(npcs, C.noWorld), [npcs]);

  const closeSetup = () => {
    setCreating(false);
    void reload();
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    setBusy(true);
    if (await deleteOc(deleting.oc_id)) {
      const [left] = await reload();
      if (left && left.length === 0) window.dispatchEvent(new Event("mirelo:all-ocs-deleted"));
    }
    setBusy(false);
    setDeleting(null);
  };

  // A dialog's change: its fields take no input while it is saved (what is saved is
  // what they show); refused, the dialog stays with why; stored, it closes.
  const saveFromDialog = async (save: () => Promise<unknown>, setError: (e: string | null) => void, done: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await save();
    } catch (e) {
      setError(errorText(e));
      return;
    } finally {
      setBusy(false);
    }
    done();
  };

  const confirmRename = async () => {
    // Enter in the field asks as 保存 does: not for a blank name, nor twice at once.
    if (!renaming || busy || worldName.trim() === "") return;
    await saveFromDialog(() => renameWorld(renaming.world_id, worldName), setRenameError, () => {
      stopRenaming();
      void loadWorlds();
    });
  };

  const confirmMove = async () => {
    if (!moving || !target || busy) return;
    await saveFromDialog(() => setOcWorld(moving.oc_id, target), setMoveError, () => {
      setMoving(null);
      void reload();
    });
  };
  const stopMoving = () => {
    setMoveError(null);
    setMoving(null);
  };

  let npcIndex = 0;
  return (
    <div data-testid="contacts-screen" style={{ height: "100%" }}>
      <div style={{ height: "100%", overflowY: "auto", background: palette.background }}>
        <div style={{ display: "flex", alignItems: "center", padding: "8px 12px", gap: 6 }}>
          <button type="button" onClick={onClose} style={{ display: "flex", alignItems: "center", border: "none", background: "transparent", color: palette.onSurfaceVariant, fontSize: 14, cursor: "pointer", padding: 4 }}>
            <ChevronLeft size={20} />
            {T.common.back}
          </button>
          <h2 style={{ flex: 1, textAlign: "center", margin: 0, fontSize: 18, fontWeight: 700, color: palette.onSecondaryFixed }}>{C.title}</h2>
          <button ref={newOc} type="button" aria-label={C.newOc} onClick={() => setCreating(true)} style={{ width: 34, height: 34, borderRadius: 17, border: `1px solid ${palette.outlineVariant}`, background: palette.surfaceBright, color: palette.onSurfaceVariant, display: "flex", alignItems: "center", justifyContent: "center", cursor: "pointer" }}>
            <Plus size={18} />
          </button>
        </div>
        <div style={{ display: "flex", flexDirection: "column", gap: 14, padding: "4px 14px 96px" }}>
          {ocListFailed !== null && <ReadFailed error={ocListFailed} onRetry={() => void reload()} />}
          {ocsReady && worldsReady && (
            <OcList
              groups={ocGroups}
              onRenameWorld={(w) => setRenamingId(w.world_id)}
              onMove={(oc) => {
                setTarget(oc.world_id);
                setMoveError(null);
                setMoving(oc);
              }}
              onDelete={setDeleting}
              home={() => newOc.current}
            />
          )}
          {pendingCount > 0 && (
            <div data-testid="pending-npcs" style={{ display: "flex", alignItems: "center", gap: 8, padding: "10px 14px", borderRadius: 8, border: `1px dashed ${palette.outline}`, color: palette.onSurfaceVariant, fontSize: 14 }}>
              <span style={{ flex: 1 }}>{C.pending}</span>
              <span style={{ minWidth: 18, height: 18, borderRadius: 9, padding: "0 5px", background: palette.tertiary, color: "#fff", fontSize: 11, fontWeight: 700, display: "flex", alignItems: "center", justifyContent: "center" }}>{pendingCount}</span>
            </div>
          )}
          {npcsFailed !== null && <ReadFailed error={npcsFailed} onRetry={() => void loadContacts()} />}
          {npcs.length === 0 && loading && <div style={{ textAlign: "center", color: palette.outline, fontSize: 13 }}>{C.loading}</div>}
          {npcsReady && npcsFailed === null && npcs.length === 0 && pendingCount === 0 && (
            <div data-testid="npc-empty" style={{ textAlign: "center", color: palette.outline, fontSize: 13, marginTop: 12 }}>
              <img src={catPicture} alt="" width={96} style={{ opacity: 0.85 }} />
              <div style={{ marginTop: 8 }}>{C.empty}</div>
            </div>
          )}
          {npcGroups.map((g) => (
            <section key={g.key} data-testid="npc-group" style={{ display: "flex", flexDirection: "column", gap: 8 }}>
              {npcGroups.length > 1 && (
                <div aria-label={fill(C.worldGroup, { name: g.name })} style={{ alignSelf: "flex-start", padding: "3px 14px 3px 10px", background: palette.tertiaryFixed, color: palette.onSecondaryFixed, fontSize: 12, fontWeight: 700, clipPath: "polygon(0 0, 100% 0, calc(100% - 8px) 50%, 100% 100%, 0 100%)" }}>
                  {g.name}
                </div>
              )}
              {g.npcs.map((n) => (
                <NpcRow key={n.id} npc={n} index={npcIndex++} line={npcSecondLine(n, g.mixedOcs, C.dot, C.npc)} onOpen={() => setDetail(n)} />
              ))}
            </section>
          ))}
        </div>
      </div>

      <AnimatePresence>
        {detail && (
          <Layer key="npc-detail">
            <SlideScreen z={35}>
              <NpcDetail npc={detail} onClose={() => setDetail(null)} />
            </SlideScreen>
          </Layer>
        )}
      </AnimatePresence>
      {creating && (
        <Layer>
          <div data-testid="oc-setup-overlay" style={{ position: "absolute", inset: 0, zIndex: 40, boxSizing: "border-box", padding: "12px 14px", background: palette.background }}>
            <OcSetup onCancel={closeSetup} onFinished={closeSetup} />
          </div>
        </Layer>
      )}

      <ConfirmDialog
        open={deleting !== null}
        title={fill(C.deleteTitle, { name: deleting?.display_name ?? "" })}
        message={C.deleteMessage}
        confirmLabel={C.delete}
        danger
        busy={busy}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleting(null)}
      />
      <ConfirmDialog
        open={renaming !== null}
        title={C.renameTitle}
        confirmLabel={C.save}
        busy={busy}
        confirmDisabled={worldName.trim() === ""}
        // A changed name, typed now or brought back, is dropped by 取消 alone.
        dismissable={!nameChanged}
        onConfirm={() => void confirmRename()}
        onCancel={stopRenaming}
      >
        <input
          autoFocus value={worldName} maxLength={WORLD_NAME_MAX} placeholder={C.worldPlaceholder} disabled={busy} onChange={(e) => setWorldName(e.target.value)}
          onKeyDown={enterConfirms(() => void confirmRename())} style={{ ...fieldStyle, marginTop: 10 }}
        />
        {renameError !== null && <DialogError lead={C.renameFailed} error={renameError} />}
      </ConfirmDialog>
      <ConfirmDialog
        open={moving !== null}
        title={fill(C.moveTitle, { display_name: moving?.display_name ?? "" })}
        message={C.moveMessage}
        confirmLabel={C.move}
        busy={busy}
        confirmDisabled={!target || target === moving?.world_id}
        onConfirm={() => void confirmMove()}
        onCancel={stopMoving}
      >
        <div role="listbox" style={{ maxHeight: 200, overflowY: "auto", marginTop: 10, display: "flex", flexDirection: "column", gap: 4 }}>
          {worlds.map((w) => {
            const current = w.world_id === moving?.world_id;
            const chosen = w.world_id === target;
            return (
              <button
                key={w.world_id}
                type="button"
                role="option"
                aria-selected={chosen}
                disabled={busy}
                onClick={() => setTarget(w.world_id)}
                style={{ display: "flex", alignItems: "center", gap: 8, textAlign: "left", padding: "8px 10px", borderRadius: 6, cursor: "pointer", fontSize: 14, border: `1px solid ${chosen ? palette.secondary : palette.outlineVariant}`, background: chosen ? palette.secondaryContainer : palette.surfaceBright, color: palette.onSurface }}
              >
                <span style={{ flex: 1 }}>{w.name}</span>
                {current && <span style={{ fontSize: 11, color: palette.outline }}>{C.current}</span>}
              </button>
            );
          })}
        </div>
        {moveError !== null && <DialogError lead={C.moveFailed} error={moveError} />}
      </ConfirmDialog>
    </div>
  );
}

/** Why a dialog's change was refused, said in the dialog. */
function DialogError({ lead, error }: { lead: string; error: string }) {
  return (
    <div role="alert" style={{ marginTop: 8, fontSize: 12, color: "#b42318", wordBreak: "break-word" }}>
      {lead}
      {error}
    </div>
  );
}
