// The world map editor: top bar, the 2D canvas, tool bar, palette, scale bar and the
// dialogs, over the map model. Components only draw and route input.
import { ChevronLeft, Eraser, MapPin, Minus, Paintbrush, Plus, Redo2, Undo2 } from "lucide-react";
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { chrome, glassPanel, serifStack } from "../../../shared/chromeTokens";
import { mapApi } from "../../api/mapApi";
import { useOcRegistry } from "../../hooks/useOcRegistry";
import { useWorlds } from "../../hooks/useWorlds";
import { useDraft } from "../../layers/drafts";
import { Layer } from "../../layers/Layer";
import { showToast } from "../../services";
import { fill, T } from "../../texts";
import { ReadFailed } from "../../ui/ReadGate";
import { WorldSelect } from "../WorldSelect";
import type { Tool } from "./brush";
import { ImportDialog, importDraftKey } from "./ImportDialog";
import Map3DView from "./Map3DView";
import MapCanvas2D from "./MapCanvas2D";
import { exportPng } from "./mapExport";
import { MapModel } from "./model";
import { giveBackBrushes, PalettePanel } from "./PalettePanel";
import { giveBackPins } from "./PinPanels";
import { RealizeDialog } from "./RealizeDialog";
import { scaleBar } from "./scaleBar";
import { M } from "./tables";

const TOOLS: [Tool, string, typeof Plus][] = [
  ["raise", M.toolRaise, Plus],
  ["lower", M.toolLower, Minus],
  ["overlay", M.toolOverlay, Paintbrush],
  ["eraser", M.toolEraser, Eraser],
  ["pin", M.toolPin, MapPin],
];

const barButton = (active = false) => ({
  background: active ? chrome.accentSoft : "transparent",
  border: `1px solid ${active ? chrome.accentLine : "transparent"}`,
  color: chrome.textStrong,
  borderRadius: 8,
  padding: "4px 10px",
  fontSize: 13,
  cursor: "pointer",
});

export default function MapApp({ onClose }: { onClose: () => void }) {
  const model = useMemo(() => new MapModel(mapApi, { pinsBack: giveBackPins, brushesBack: giveBackBrushes }), []);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const { worlds, worldsFailed, loadWorlds } = useWorlds();
  const { ocs, ocsFailed, loadOcs } = useOcRegistry();
  // The world asked for, null for the active OC's: a new object for each ask, so
  // that asking again for a world whose load failed loads it again.
  const [asked, setAsked] = useState<{ world: string | null }>({ world: null });
  const [tool, setTool] = useState<Tool>("raise");
  const [brushSize, setBrushSize] = useState(4);
  const [slot, setSlot] = useState(1);
  const [scale, setScale] = useState(16);
  const [menuOpen, setMenuOpen] = useState(false);
  // The import dialog goes over the map of the world it was opened on: it is that world's draft.
  const [importPath, setImportPath, endImport] = useDraft<string | null>(importDraftKey(model.worldId), null);
  const [canvasKey, setCanvasKey] = useState(0);
  const [realizing, setRealizing] = useState(false);
  const [mode, setMode] = useState<"2d" | "3d">("2d");
  // "撤销真实化" stays offered while the editor is open: after a tiled realization, or
  // after an import that backed the replaced map up.
  const [undoOffered, setUndoOffered] = useState(false);
  const scaleRef = useRef(16);

  useEffect(() => model.subscribe(rerender), [model]);
  useEffect(() => {
    void loadWorlds();
    void loadOcs();
    return () => {
      void model.flushSave();
      model.dispose();
    };
  }, [model, loadWorlds, loadOcs]);
  // One load per ask: the world a first load found stays asked as null, so that
  // the map just shown is not loaded again over what the user began on it.
  useEffect(() => {
    void model.reload(asked.world).then((loaded) => {
      setCanvasKey((k) => k + 1);
      // A switch that failed leaves the map shown as it was, and says so; a first
      // load that failed says so in place of the map.
      if (!loaded && model.loadFailed !== null && model.mapId !== "") showToast(T.common.readFailed + String(model.loadFailed), "error");
    });
  }, [model, asked]);
  // Each arrow press on the closed select may ask: a world already on its way is not asked again.
  const switchWorld = (world: string) => setAsked((a) => (a.world === world && model.loading ? a : { world }));
  // Nothing is edited, realized, exported or imported until a map is shown.
  const shown = model.mapId !== "";
  // A map replaced and then not read (after an import or an undone realization) takes the dialog with it.
  useEffect(() => {
    if (!shown) setRealizing(false);
  }, [shown]);

  const owners = ocs.filter((o) => o.world_id === model.worldId).map((o) => ({ oc_id: o.oc_id, display_name: o.display_name }));
  const ownersUnread = ocsFailed !== null ? { error: ocsFailed, retry: () => void loadOcs() } : null;
  const bar = scaleBar(scale, model.cellKm);

  const closeMenu = () => setMenuOpen(false);
  const exportPackage = async () => {
    closeMenu();
    const path = await mapApi.exportDorarudar(model.worldId || null);
    if (path) showToast(fill(M.exportOk, { path }));
    else showToast(M.exportFail, "error");
  };
  const importPackage = async (path: string): Promise<boolean> => {
    await model.flushSave();
    const r = await mapApi.importDorarudar(path, model.worldId || null);
    if (!r) return false;
    await model.reload(model.worldId || null, { dropDirty: true });
    setCanvasKey((k) => k + 1);
    if (r.backed_up) setUndoOffered(true);
    showToast(fill(M.importOk, { chunk_count: r.chunk_count, pin_count: r.pin_count, palette_count: r.palette_count }));
    return true;
  };

  return (
    // A dark screen: the engine draws its native controls (sliders, lists) dark too.
    <div data-testid="app-map" style={{ position: "relative", height: "100%", display: "flex", flexDirection: "column", background: chrome.bg, color: chrome.textStrong, overflow: "hidden", colorScheme: "dark" }}>
      <div style={{ height: 48, display: "flex", alignItems: "center", padding: "0 8px", borderBottom: `1px solid ${chrome.line}`, gap: 6, position: "relative", zIndex: 30 }}>
        <button type="button" aria-label={M.back} onClick={onClose} style={{ ...barButton(), display: "flex", alignItems: "center", padding: 6 }}>
          <ChevronLeft size={22} />
        </button>
        <span style={{ position: "absolute", left: "50%", transform: "translateX(-50%)", fontFamily: serifStack, fontSize: 16 }}>{M.title}</span>
        <div style={{ marginLeft: "auto", display: "flex", alignItems: "center", gap: 6 }}>
          {/* Other worlds are offered once their list is read. */}
          {worldsFailed !== null && <ReadFailed error={worldsFailed} onRetry={() => void loadWorlds()} />}
          {worlds.length > 1 && (
            <WorldSelect
              label="world"
              worlds={worlds}
              shown={model.worldId}
              shownName={model.worldName || M.unnamedWorld}
              onPick={switchWorld}
              style={{ borderRadius: 6, padding: "3px 6px", fontSize: 12 }}
            />
          )}
          <button type="button" aria-pressed={mode === "2d"} style={barButton(mode === "2d")} onClick={() => setMode("2d")}>{M.mode2d}</button>
          <button type="button" aria-pressed={mode === "3d"} style={barButton(mode === "3d")} onClick={() => setMode("3d")}>{M.mode3d}</button>
          <button type="button" disabled={!shown} style={{ ...barButton(realizing), opacity: shown ? 1 : 0.4 }} onClick={() => setRealizing(true)}>{M.realize}</button>
          <div style={{ position: "relative" }}>
            <button type="button" disabled={!shown} style={{ ...barButton(menuOpen), opacity: shown ? 1 : 0.4 }} onClick={() => setMenuOpen((o) => !o)}>{M.exportMenu}</button>
            {menuOpen && (
              <Layer covers="none" onEscape={closeMenu} onOutsidePress={closeMenu}>
                <div style={{ ...glassPanel, position: "absolute", right: 0, top: 34, padding: 4, minWidth: 150 }}>
                  {[
                    [M.exportPng, () => { closeMenu(); void exportPng(model); }],
                    [M.exportPackage, () => void exportPackage()],
                    [M.importPackage, () => { closeMenu(); setImportPath(""); }],
                  ].map(([label, run]) => (
                    <button key={label as string} type="button" onClick={run as () => void} style={{ ...barButton(), display: "block", width: "100%", textAlign: "left" }}>
                      {label as string}
                    </button>
                  ))}
                </div>
              </Layer>
            )}
          </div>
        </div>
      </div>
      <div style={{ position: "relative", flex: 1 }}>
        {!shown ? (
          <div style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, color: chrome.text }}>
            {model.loadFailed !== null && !model.loading ? (
              // 重试 reads the world whose map was shown, else the one asked.
              <ReadFailed error={model.loadFailed} onRetry={() => setAsked((a) => ({ world: model.worldId || a.world }))} />
            ) : (
              M.loading
            )}
          </div>
        ) : mode === "3d" ? (
          <Map3DView
            key={canvasKey}
            chunks={model.store}
            palette={model.palette}
            pins={model.pins}
            cellKm={model.cellKm}
            version={model.version}
            ensureChunks={(coords) => model.ensureChunks(coords)}
            chunkCoords={model.known}
            hypsoScale={model.hypsoScale}
            heightScale={model.heightScale3d}
            mapId={model.mapId}
          />
        ) : (
          <MapCanvas2D
            key={canvasKey}
            model={model}
            tool={tool}
            brushSize={brushSize}
            slot={slot}
            owners={owners}
            ownersUnread={ownersUnread}
            onScale={(s) => {
              if (Math.abs(s - scaleRef.current) > 1e-4) {
                scaleRef.current = s;
                setScale(s);
              }
            }}
          />
        )}
        {shown && !model.loading && (
          <>
            <div style={{ ...glassPanel, position: "absolute", left: 12, top: "50%", transform: "translateY(-50%)", padding: 6, display: "flex", flexDirection: "column", gap: 4, alignItems: "center", zIndex: 10 }}>
              {TOOLS.map(([t, label, Icon]) => (
                <button key={t} type="button" title={label} aria-label={label} aria-pressed={tool === t} onClick={() => setTool(t)} style={{ ...barButton(tool === t), padding: 6, display: "flex" }}>
                  <Icon size={16} />
                </button>
              ))}
              <label style={{ fontSize: 10, color: chrome.text, textAlign: "center", marginTop: 4 }}>
                {M.brushSize}
                {/* A horizontal slider turned upright: vertical writing modes on range
                    inputs are not drawn by every web view (some leave an 18 px stub). */}
                <div style={{ position: "relative", width: 18, height: 90, margin: "4px auto" }}>
                  <input
                    type="range"
                    min={1}
                    max={64}
                    value={brushSize}
                    aria-label={M.brushSize}
                    onChange={(e) => setBrushSize(Number(e.target.value))}
                    style={{ position: "absolute", left: "50%", top: "50%", width: 90, height: 18, margin: 0, transform: "translate(-50%, -50%) rotate(-90deg)" }}
                  />
                </div>
                <span>{brushSize}</span>
              </label>
              <button type="button" title={M.undo} aria-label={M.undo} disabled={model.undoStack.length === 0} onClick={() => model.undo()} style={{ ...barButton(), padding: 6, display: "flex", opacity: model.undoStack.length ? 1 : 0.4 }}>
                <Undo2 size={16} />
              </button>
              <button type="button" title={M.redo} aria-label={M.redo} disabled={model.redoStack.length === 0} onClick={() => model.redo()} style={{ ...barButton(), padding: 6, display: "flex", opacity: model.redoStack.length ? 1 : 0.4 }}>
                <Redo2 size={16} />
              </button>
            </div>
            <PalettePanel model={model} slot={slot} onSlot={setSlot} />
            {bar && mode === "2d" && (
              <div data-testid="map-scale" style={{ position: "absolute", left: 12, bottom: 12, pointerEvents: "none", ...glassPanel, padding: "6px 10px", fontSize: 11, zIndex: 10 }}>
                <div>{bar.label}</div>
                <div style={{ width: bar.width, height: 6, border: `1px solid ${chrome.textStrong}`, borderTop: "none", margin: "2px 0" }} />
                <div style={{ color: chrome.text }}>{bar.cell}</div>
              </div>
            )}
          </>
        )}
      </div>
      {realizing && (
        <Layer>
          <RealizeDialog
            model={model}
            undoOffered={undoOffered}
            setUndoOffered={setUndoOffered}
            onClose={() => setRealizing(false)}
            onReloaded={() => setCanvasKey((k) => k + 1)}
          />
        </Layer>
      )}
      {importPath !== null && (
        <Layer>
          <ImportDialog path={importPath} onPath={setImportPath} onClose={endImport} onImport={importPackage} />
        </Layer>
      )}
    </div>
  );
}
