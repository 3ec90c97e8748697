// "关系链": one world's relationship graph, arranged by the force layout, edited
// on the canvas and in small dialogs, exported and imported.
//
// The forms are bound to the world they were opened in: what each opens on and
// what its fields hold are drafts under that world. Switching the world takes
// them down, coming back brings them back as they were, and a save goes to the
// world the form was opened in.
import { ChevronLeft } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { chrome, sansStack } from "../../../shared/chromeTokens";
import { errorText, invoke } from "../../../shell";
import { relgraphApi } from "../../api/relgraphApi";
import { resolveRelgraphImage } from "../../api/relgraphImages";
import { useSends } from "../../hooks/useSends";
import { useWorlds } from "../../hooks/useWorlds";
import { blankText, closeDraft, endDraft, giveBackDraft, peekDraft, putAsideDraft, useDraft, useGivenBack, useSendError } from "../../layers/drafts";
import { Layer } from "../../layers/Layer";
import { showToast } from "../../services";
import { fill } from "../../texts";
import { ReadFailed } from "../../ui/ReadGate";
import { waitingItems } from "../../ui/SendError";
import { useInside } from "../../ui/useInside";
import { useLastAsked } from "../../useLastAsked";
import { WorldSelect } from "../WorldSelect";
import { button, EdgeDialog, LightNodeForm, NamePrompt, NamesGivenBack, panel, SideEditor, Z_MENU, type EdgeDraft } from "./dialogs";
import { layoutPositions, newLayout, syncLayout, type Layout } from "./force";
import { ImportDialog } from "./ImportDialog";
import ImportPanel from "./ImportPanel";
import { nodeKey, parseLayout, splitKey, type GraphStyle, type Point, type RelGraph } from "./model";
import { BackgroundPopover, NodeStylePopover } from "./popovers";
import RelGraphCanvas, { type Side } from "./RelGraphCanvas";
import { buildSvg, svgFileName } from "./svg";
import texts from "./texts.gen.json";

const SAVE_LAYOUT_MS = 1000;
const PERSPECTIVE_S = 0.3;

type EdgeTarget = { mode: "new"; src: string; dst: string } | { mode: "edit"; edgeId: string };

/** The key of a form's draft in one world; `what` names what it edits there. */
const formKey = (form: string, world: string, what = "") => `relgraph:${form}:${world}${what === "" ? "" : `:${what}`}`;

/** Where a double click asked for a node: the canvas point it goes to, and the prompt's place. */
interface PromptAt {
  world: Point;
  at: Point;
  /** The name it opens with: given back, the one it was pressed with (what is typed in it is its name's own draft). */
  name?: string;
}

/** A light node's name as pressed, in the form it was typed in: the 轻节点 form, or the prompt of a double click. */
interface NodeSend {
  world: string;
  name: string;
  prompt: PromptAt | null;
}

/**
 * Names whose node was not made go back to the forms they were typed in, each
 * as it was pressed (a prompt's with where it was asked), and wait listed there
 * for 放回, with why: until the form sends again or the user dismisses it.
 */
function giveBackNodes(back: NodeSend[], error: unknown) {
  for (const world of new Set(back.map((s) => s.world))) {
    const lights = back.filter((s) => s.world === world && s.prompt === null).map((s) => s.name);
    if (lights.length > 0) giveBackDraft<string | null>(formKey("light", world), lights, error);
    const prompted = back.filter((s) => s.world === world && s.prompt !== null).map((s): PromptAt => ({ ...s.prompt!, name: s.name }));
    if (prompted.length > 0) giveBackDraft<PromptAt | null>(formKey("new-node", world), prompted, error);
  }
}

const plain = { border: "none", background: "transparent", color: chrome.textStrong, cursor: "pointer", fontFamily: sansStack, fontSize: 13 } as const;
const tool = { ...button, padding: "4px 10px" } as const;
const menuItem = { ...plain, padding: "6px 10px", textAlign: "left" } as const;
/** A strip at the canvas's top centre that shows a mode and the way out of it. */
const modeStrip = { ...panel, left: "50%", transform: "translateX(-50%)", display: "flex", gap: 10, alignItems: "center", padding: "6px 12px" } as const;

/** A node's menu, at the point it was opened, kept inside the canvas. */
function NodeMenu({ at, children }: { at: Point; children: ReactNode }) {
  const { ref, place } = useInside(at.x, at.y);
  return (
    <div ref={ref} role="menu" style={{ ...panel, zIndex: Z_MENU, padding: 4, ...place, display: "flex", flexDirection: "column", minWidth: 100 }}>
      {children}
    </div>
  );
}

export default function RelGraphApp({ onClose }: { onClose: () => void }) {
  const { worlds, worldsFailed, loadWorlds } = useWorlds();
  const [graph, setGraph] = useState<RelGraph | null>(null);
  const [loading, setLoading] = useState(true);
  const [, setPictures] = useState(0); // bumped when a picture finished loading
  const layoutRef = useRef<{ world: string; layout: Layout }>({ world: "", layout: newLayout() });
  const seeds = useRef(new Map<string, Point>());
  const images = useRef(new Map<string, HTMLImageElement>());
  const worldRef = useRef<string | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const hostRef = useRef<HTMLDivElement>(null);

  const worldId = graph?.world_id ?? "";
  // What was opened at a node goes with the world's nodes.
  const [menu, setMenu] = useState<{ key: string; at: Point } | null>(null);
  const [connectFrom, setConnectFrom] = useState<string | null>(null);
  const [perspective, setPerspective] = useState<string | null>(null);
  const [styleOf, setStyleOf] = useState<{ key: string; at: Point } | null>(null);
  // The forms of the world shown.
  const [edgeTarget, setEdgeTarget, endEdgeTarget] = useDraft<EdgeTarget | null>(formKey("edge", worldId), null);
  const [side, setSide, endSide] = useDraft<{ edgeId: string; side: Side; at: Point } | null>(formKey("side", worldId), null);
  // The double click's prompt: where it was asked, and (its name's own draft) the name typed in it.
  const promptKey = formKey("new-node", worldId);
  const [prompt, setPrompt] = useDraft<PromptAt | null>(promptKey, null);
  const newNodeName = formKey("new-node", worldId, "name");
  const [promptFailed, dropPromptFailed] = useSendError(promptKey);
  const promptField = useRef<HTMLInputElement>(null);
  // The prompt closed, no control opens it: the last name dropped (or the line saying why) leaves the user resting on the graph's box.
  const promptsBack = useGivenBack<PromptAt | null>(promptKey, { isEmpty: (now) => now === null || blankText(peekDraft<string>(newNodeName) ?? now.name ?? ""), field: promptField, closedHome: () => hostRef.current });
  // Put up with no name in it, the prompt took the first one given back (useGivenBack,
  // just before: the draft is no longer the prompt this render read). That one
  // opens with its own name, not with a blank one typed in the prompt it replaced.
  useLayoutEffect(() => {
    if (peekDraft(promptKey) !== prompt) endDraft(newNodeName);
  }, [promptKey]);
  const [lightInput, setLightInput] = useDraft<string | null>(formKey("light", worldId), null);
  const [lightFailed, dropLightFailed] = useSendError(formKey("light", worldId));
  const lightField = useRef<HTMLInputElement>(null);
  // The form closed, the last name dropped (or the line saying why) leaves the user on its button.
  const lightButton = useRef<HTMLButtonElement>(null);
  const lightsBack = useGivenBack<string | null>(formKey("light", worldId), { isEmpty: (now) => now === null || blankText(now), field: lightField, closedHome: () => lightButton.current });
  // The 轻节点 form takes the focus when its button or a 放回 opens it, not when a world switch brings it back.
  const lightByButton = useRef(false);
  useEffect(() => {
    lightByButton.current = false;
  });
  const bgKey = formKey("background", worldId);
  const [bgChoice, setBgChoice, endBgChoice] = useDraft<GraphStyle | null>(bgKey, null);
  const [panelOpen, setPanelOpen, endPanel] = useDraft(formKey("import", worldId), false);
  // 导入 JSON's path, null while it is closed.
  const [jsonPath, setJsonPath, endJsonPath] = useDraft<string | null>(formKey("import-json", worldId), null);
  const [exportMenu, setExportMenu] = useState(false);

  const syncPictures = useCallback((g: RelGraph) => {
    const wanted = new Set(g.node_styles.map((s) => s.image_file).filter((f) => f !== ""));
    if (g.graph_style.bg_image_file) wanted.add(g.graph_style.bg_image_file);
    for (const f of [...images.current.keys()]) if (!wanted.has(f)) images.current.delete(f);
    for (const f of wanted) {
      if (images.current.has(f)) continue;
      const img = new Image();
      images.current.set(f, img);
      img.onload = () => setPictures((n) => n + 1);
      img.onerror = () => {
        images.current.delete(f);
        console.warn(texts.missingPicture, fill(texts.undecodable, { file: f }));
      };
      void resolveRelgraphImage(f).then((url) => (img.src = url)).catch((e) => console.warn(texts.missingPicture, e));
    }
  }, []);

  // Only the graph asked for last is shown: a switch asked since shows its world,
  // and a write the page shows at once outdates what was read before it. A read
  // that fails is said where the graph goes, with 重试 (`readFailed`): in place of
  // the graph when none is shown, else above the graph kept shown.
  const reads = useLastAsked();
  const [readFailed, setReadFailed] = useState<{ error: unknown; world: string | null } | null>(null);
  const load = useCallback(
    async (world: string | null) => {
      const asked = reads.ask();
      let g: RelGraph;
      try {
        g = await relgraphApi.getRelGraph(world);
      } catch (e) {
        console.error("[relgraph] graph read failed:", e);
        if (!reads.isLast(asked)) return;
        // A switch that failed leaves the world shown as it was.
        if (layoutRef.current.world !== "") worldRef.current = layoutRef.current.world;
        setReadFailed({ error: e ?? "", world });
        setLoading(false);
        return;
      }
      if (!reads.isLast(asked)) return;
      setReadFailed(null);
      if (layoutRef.current.world !== g.world_id) layoutRef.current = { world: g.world_id, layout: newLayout() };
      const host = hostRef.current;
      const centre = { x: (host?.clientWidth ?? 480) / 2, y: (host?.clientHeight ?? 700) / 2 };
      syncLayout(layoutRef.current.layout, g, { stored: parseLayout(g.layout), seeds: seeds.current, centre, now: performance.now() });
      worldRef.current = g.world_id;
      const choice = peekDraft<GraphStyle | null>(formKey("background", g.world_id));
      syncPictures(choice ? { ...g, graph_style: choice } : g);
      setGraph(g);
      setLoading(false);
    },
    [reads, syncPictures],
  );
  const reload = useCallback(() => load(worldRef.current), [load]);

  useEffect(() => {
    void load(null);
    void loadWorlds();
    return () => clearTimeout(saveTimer.current);
  }, []);

  const nameOf = (key: string) => layoutRef.current.layout.nodes.get(key)?.name ?? graph?.nodes.find((n) => nodeKey(n.node_type, n.id) === key)?.name;
  const styleFor = (key: string) => {
    const { type, id } = splitKey(key);
    return graph?.node_styles.find((s) => s.node_type === type && s.node_id === id);
  };
  const changeWorld = (w: string) => {
    // Each arrow press on the closed select may ask: a world already on its way is not asked again.
    if (w === worldRef.current) return;
    setLoading(true);
    // What was opened at the old world's nodes goes with them; its forms stay
    // with it as drafts, taken down while the new world loads.
    setPerspective(null);
    setMenu(null);
    setConnectFrom(null);
    setStyleOf(null);
    worldRef.current = w;
    void load(w);
  };
  /** 重试: reads the graph whose read failed again; another world's goes as a switch to it does. */
  const readAgain = () => {
    const world = readFailed?.world ?? null;
    setReadFailed(null);
    if (graph !== null && world !== null && world !== worldRef.current) return changeWorld(world);
    // Nothing shown yet: it says it reads. A graph shown stays, with its forms.
    if (graph === null) setLoading(true);
    void load(world ?? worldRef.current);
  };

  const saveLayoutLater = () => {
    clearTimeout(saveTimer.current);
    const world = worldId;
    saveTimer.current = setTimeout(() => void relgraphApi.saveLayout(world, layoutPositions(layoutRef.current.layout)), SAVE_LAYOUT_MS);
  };

  // Each name pressed is its own node, made in the order pressed; one that was
  // not made goes back to its form (see giveBackNodes).
  const nodeSends = useSends<NodeSend>(async (s) => {
    const id = await relgraphApi.addLightNode(s.world, s.name);
    if (id === null) throw new Error(texts.nodeFailed);
    if (s.prompt) seeds.current.set(nodeKey("light", id), s.prompt.world);
    void reload();
  }, giveBackNodes);

  /** Fades out what is being deleted; a graph read before the delete would bring it back. */
  const fadeOut = (key: string | null, edgeId: string | null) => {
    reads.outdate();
    const l = layoutRef.current.layout;
    const n = key ? l.nodes.get(key) : undefined;
    if (n) {
      n.removing = true;
      n.targetOpacity = 0;
    }
    const e = edgeId ? l.edges.get(edgeId) : undefined;
    if (e) {
      e.removing = true;
      e.targetOpacity = 0;
    }
  };

  const exportJson = async () => {
    setExportMenu(false);
    try {
      const path = await invoke<string>("export_relgraph", { worldId, targetDir: null });
      showToast(fill(texts.exported, { path }));
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  const exportSvg = () => {
    setExportMenu(false);
    if (!graph) return;
    const positions = new Map<string, Point>();
    for (const n of layoutRef.current.layout.nodes.values()) if (!n.removing) positions.set(n.key, { x: n.x, y: n.y });
    const url = URL.createObjectURL(new Blob([buildSvg(graph, positions)], { type: "image/svg+xml" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = svgFileName(graph.world_name);
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };

  const saveEdge = async (world: string, target: EdgeTarget, d: EdgeDraft): Promise<boolean> => {
    let ok: boolean;
    if (target.mode === "new") {
      const s = splitKey(target.src);
      const t = splitKey(target.dst);
      ok = (await relgraphApi.addEdge({ world_id: world, src_type: s.type, src_id: s.id, dst_type: t.type, dst_id: t.id, ...d })) !== null;
    } else {
      ok = await relgraphApi.updateEdge({ edge_id: target.edgeId, ...d });
    }
    if (ok) await reload();
    return ok;
  };

  const edgeDialog = () => {
    if (!edgeTarget || !graph || loading) return null;
    let src: string;
    let dst: string;
    let initial: EdgeDraft = { label: "", summary: "", reverse_label: "", reverse_summary: "", bidirectional: false, color: null };
    if (edgeTarget.mode === "new") {
      src = edgeTarget.src;
      dst = edgeTarget.dst;
    } else {
      const e = graph.edges.find((x) => x.edge_id === edgeTarget.edgeId);
      if (!e) return null;
      src = nodeKey(e.src_type, e.src_id);
      dst = nodeKey(e.dst_type, e.dst_id);
      initial = { label: e.label, summary: e.summary, reverse_label: e.reverse_label, reverse_summary: e.reverse_summary, bidirectional: e.bidirectional, color: e.color };
    }
    const target = edgeTarget;
    const world = worldId;
    const fields = formKey("edge", world, target.mode === "new" ? `${src}>${dst}` : target.edgeId);
    const close = () => {
      endDraft(fields);
      endEdgeTarget();
    };
    return (
      <Layer key={fields} covers="area" onOutsidePress={close}>
        <EdgeDialog
          draftKey={fields}
          srcName={nameOf(src) ?? ""}
          dstName={nameOf(dst) ?? ""}
          initial={initial}
          editing={target.mode === "edit"}
          onSave={(d) => saveEdge(world, target, d)}
          onDelete={() => {
            if (target.mode !== "edit") return;
            fadeOut(null, target.edgeId);
            close();
            void relgraphApi.deleteEdge(target.edgeId).then(reload);
          }}
          onClose={close}
        />
      </Layer>
    );
  };

  const sideEditor = () => {
    if (!side || !graph || loading) return null;
    const e = graph.edges.find((x) => x.edge_id === side.edgeId);
    if (!e) return null;
    const initial = side.side === "forward" ? { label: e.label, summary: e.summary } : { label: e.reverse_label, summary: e.reverse_summary };
    const fields = formKey("side", worldId, `${side.edgeId}:${side.side}`);
    const close = () => {
      endDraft(fields);
      endSide();
    };
    return (
      <Layer key={fields} covers="area" onOutsidePress={close}>
        <SideEditor
          draftKey={fields}
          side={side.side}
          at={side.at}
          initial={initial}
          onSave={async (label, summary) => {
            const ok = await relgraphApi.updateEdgeSide(side.edgeId, side.side, label, summary);
            if (ok) await reload();
            return ok;
          }}
          onClose={close}
        />
      </Layer>
    );
  };

  // Pressed (`sent`) or cancelled, a form's name leaves it; the names given back to it go on waiting.
  const closePrompt = (sent: boolean) => {
    endDraft(newNodeName);
    closeDraft(promptKey, sent);
  };
  const closeLight = (sent: boolean) => closeDraft(formKey("light", worldId), sent);
  /** The prompt shows a name given back as it came: no typing of the user's holds it open. */
  const promptAsGivenBack = () => {
    const now = peekDraft<PromptAt | null>(promptKey);
    return now?.name !== undefined && (peekDraft<string>(newNodeName) ?? now.name) === now.name;
  };
  // Out of the way of what the user does next on the canvas; waits again, first, whole, for 放回.
  const setPromptAside = () => {
    endDraft(newNodeName);
    putAsideDraft(promptKey);
  };
  // A name put back opens the form as its button does: the form is where the button was, and gives the focus back there.
  const lightsWaiting = waitingItems(lightsBack, (n) => n ?? "", () => void (lightByButton.current = true));
  // A name put back replaces a blank one typed there, and shows whole.
  const promptsWaiting = waitingItems(promptsBack, (p) => (p ? fill(texts.promptGivenBack, { name: p.name ?? "", x: Math.round(p.at.x), y: Math.round(p.at.y) }) : ""), () => endDraft(newNodeName));
  const panelFields = formKey("import", worldId, "fields");
  const closePanel = () => {
    endDraft(panelFields);
    endPanel();
  };
  /** Every close of 背景 saves its choice, to the world it was made for; a failed save shows the stored one again. */
  const closeBackground = async (world: string, s: GraphStyle) => {
    endBgChoice();
    // Shown at once: a graph read before the save would put the old background back.
    reads.outdate();
    setGraph((g) => (g?.world_id === world ? { ...g, graph_style: s } : g));
    if (!(await relgraphApi.setGraphStyle(world, s.bg_image_file, s.bg_frosted, s.bg_blur))) showToast(texts.backgroundFailed, "error");
    // Read again after the save: what an outdated read brought besides comes too.
    await reload();
  };

  // Why names came back, and those that wait, under the tools; the prompt's are in the prompt while it is open.
  const lightBackShown = lightFailed !== null || lightsBack.waiting.length > 0;
  const promptBackShown = prompt === null && (promptFailed !== null || promptsBack.waiting.length > 0);
  const background = bgChoice ?? graph?.graph_style ?? null;
  const multipleWorlds = worlds.length > 1 && graph !== null;

  return (
    // A dark screen: the engine draws its native controls (sliders, lists) dark too.
    <div data-testid="app-relgraph" style={{ position: "relative", height: "100%", display: "flex", flexDirection: "column", background: chrome.bg, color: chrome.text, fontFamily: sansStack, colorScheme: "dark" }}>
      <div style={{ height: 44, flexShrink: 0, display: "flex", alignItems: "center", gap: 6, padding: "0 10px", background: chrome.surface, borderBottom: `1px solid ${chrome.line}` }}>
        <button type="button" onClick={onClose} style={{ ...plain, display: "flex", alignItems: "center", gap: 2 }}>
          <ChevronLeft size={18} />
          {texts.back}
        </button>
        <span style={{ fontSize: 15, fontWeight: 600, color: chrome.textStrong }}>{texts.title}</span>
      </div>
      <div style={{ flexShrink: 0, display: "flex", alignItems: "center", gap: 6, padding: "6px 10px", borderBottom: `1px solid ${chrome.line}`, flexWrap: "wrap", position: "relative", zIndex: Z_MENU }}>
        {multipleWorlds && (
          <WorldSelect
            label={texts.title}
            worlds={worlds}
            shown={worldId}
            shownName={graph.world_name || texts.unnamedWorld}
            onPick={changeWorld}
            style={{ boxSizing: "border-box", borderRadius: 6, padding: "6px 8px", fontSize: 13, fontFamily: sansStack, outline: "none" }}
          />
        )}
        {/* Other worlds are offered once their list is read. */}
        {graph && worldsFailed !== null && <ReadFailed error={worldsFailed} onRetry={() => void loadWorlds()} />}
        {graph && (
          <>
            {/* The button and the form that replaces it share a box, where the focus returns when the form closes. */}
            <span style={{ display: "contents" }}>
              {lightInput === null ? (
                <button
                  ref={lightButton}
                  type="button"
                  style={tool}
                  onClick={() => {
                    lightByButton.current = true;
                    setLightInput("");
                  }}
                >
                  {texts.lightNode}
                </button>
              ) : (
                <Layer covers="none">
                  <LightNodeForm
                    name={lightInput}
                    fieldRef={lightField}
                    takesFocus={lightByButton.current}
                    onChange={setLightInput}
                    onAdd={(name) => {
                      closeLight(true);
                      void nodeSends.press({ world: worldId, name, prompt: null });
                    }}
                    onCancel={() => closeLight(false)}
                  />
                </Layer>
              )}
            </span>
            {nodeSends.pending
              .filter((s) => s.world === worldId)
              .map((s, i) => (
                // On its way: shown greyed until it is stored.
                <span key={i} data-testid="relgraph-node-pending" style={{ ...tool, opacity: 0.5, cursor: "default" }}>
                  {s.name}
                </span>
              ))}
            <button type="button" style={tool} onClick={() => setPanelOpen(true)}>
              {texts.textImport}
            </button>
            <button type="button" style={tool} onClick={() => setBgChoice(graph.graph_style)}>
              {texts.bg}
            </button>
            <span style={{ position: "relative" }}>
              <button type="button" style={tool} aria-haspopup="menu" aria-expanded={exportMenu} onClick={() => setExportMenu((v) => !v)}>
                {texts.export}
              </button>
              {exportMenu && (
                <Layer covers="none" onEscape={() => setExportMenu(false)} onOutsidePress={() => setExportMenu(false)}>
                  <div role="menu" style={{ ...panel, padding: 4, top: 32, right: 0, display: "flex", flexDirection: "column", minWidth: 110 }}>
                    <button type="button" role="menuitem" style={menuItem} onClick={() => void exportJson()}>
                      {texts.exportJson}
                    </button>
                    <button type="button" role="menuitem" style={menuItem} onClick={exportSvg}>
                      {texts.exportSvg}
                    </button>
                    <button
                      type="button"
                      role="menuitem"
                      style={menuItem}
                      onClick={() => {
                        setExportMenu(false);
                        setJsonPath("");
                      }}
                    >
                      {texts.importJson}
                    </button>
                  </div>
                </Layer>
              )}
            </span>
          </>
        )}
        {graph && (lightBackShown || promptBackShown) && (
          // Under the tools, over the canvas's corner (the canvas does not move as they come and go), whether the forms are open or not.
          <div style={{ ...panel, top: "100%", left: 10, marginTop: 6, padding: 8, width: "max-content", maxWidth: 320, display: "flex", flexDirection: "column", gap: 4 }}>
            {lightBackShown && <NamesGivenBack failed={lightFailed} onDismissFailed={dropLightFailed} waiting={lightsWaiting} />}
            {promptBackShown && <NamesGivenBack failed={promptFailed} onDismissFailed={dropPromptFailed} waiting={promptsWaiting} />}
          </div>
        )}
      </div>
      {/* A later read that failed: the graph read before stays shown, and takes edits. */}
      {graph && readFailed && !loading && (
        <div style={{ flexShrink: 0, padding: "0 10px" }}>
          <ReadFailed error={readFailed.error} onRetry={readAgain} />
        </div>
      )}
      <div ref={hostRef} style={{ flex: 1, position: "relative", overflow: "hidden" }}>
        {loading ? (
          <div style={{ padding: 24, textAlign: "center" }}>{texts.loading}</div>
        ) : !graph ? (
          // No graph read: nothing of it is offered, and no empty graph is shown.
          readFailed && (
            <div style={{ padding: 24 }}>
              <ReadFailed error={readFailed.error} onRetry={readAgain} />
            </div>
          )
        ) : (
          <RelGraphCanvas
            layout={layoutRef.current.layout}
            worldId={graph.world_id}
            style={{ images: images.current, pictureOf: (k) => styleFor(k)?.image_file ?? "", ringOf: (k) => styleFor(k)?.ring_color ?? "", background }}
            connectFrom={connectFrom}
            perspective={perspective}
            onConnect={(src, dst) => setEdgeTarget({ mode: "new", src, dst })}
            onEndConnect={() => setConnectFrom(null)}
            onNodeMenu={(key, at) => setMenu({ key, at })}
            onEdge={(edgeId) => setEdgeTarget({ mode: "edit", edgeId })}
            onLabel={(edgeId, s, at) => setSide({ edgeId, side: s, at })}
            onPerspective={setPerspective}
            onEmptyDoubleClick={(world, at) => {
              // A name given back shown in the prompt waits again, first, for the new one asked for.
              if (promptAsGivenBack()) setPromptAside();
              setPrompt({ world, at });
            }}
            onDragged={saveLayoutLater}
            onActivity={() => setMenu(null)}
          />
        )}
        <AnimatePresence>
          {perspective && (
            <Layer key="perspective" covers="none" onEscape={() => setPerspective(null)}>
              <motion.div initial={false} animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={{ duration: PERSPECTIVE_S }} style={{ ...modeStrip, top: 10 }}>
                <span>
                  {nameOf(perspective) ?? texts.someone}
                  {texts.perspectiveTail}
                </span>
                <button type="button" style={button} onClick={() => setPerspective(null)}>
                  {texts.leavePerspective}
                </button>
              </motion.div>
            </Layer>
          )}
        </AnimatePresence>
        {connectFrom && (
          // The line being drawn is a mode the user started last: Escape or 取消 ends it.
          <Layer covers="none" onEscape={() => setConnectFrom(null)}>
            <div style={{ ...modeStrip, top: perspective ? 52 : 10 }}>
              <span>
                {nameOf(connectFrom) ?? texts.someone} {texts.arrow}
              </span>
              <button type="button" style={button} onClick={() => setConnectFrom(null)}>
                {texts.cancel}
              </button>
            </div>
          </Layer>
        )}
        {menu && (
          <Layer covers="none" onEscape={() => setMenu(null)} onOutsidePress={() => setMenu(null)}>
            <NodeMenu at={menu.at}>
              <button
                type="button"
                role="menuitem"
                style={menuItem}
                onClick={() => {
                  setConnectFrom(menu.key);
                  setMenu(null);
                }}
              >
                {texts.connect}
              </button>
              <button
                type="button"
                role="menuitem"
                style={menuItem}
                onClick={() => {
                  const r = hostRef.current?.getBoundingClientRect();
                  setStyleOf({ key: menu.key, at: { x: (r?.left ?? 0) + menu.at.x, y: (r?.top ?? 0) + menu.at.y } });
                  setMenu(null);
                }}
              >
                {texts.setLook}
              </button>
              {splitKey(menu.key).type === "light" && (
                <button
                  type="button"
                  role="menuitem"
                  style={{ ...menuItem, color: "#e06c75" }}
                  onClick={() => {
                    const key = menu.key;
                    setMenu(null);
                    fadeOut(key, null);
                    void relgraphApi.deleteLightNode(splitKey(key).id).then(reload);
                  }}
                >
                  {texts.del}
                </button>
              )}
              <button type="button" role="menuitem" style={menuItem} onClick={() => setMenu(null)}>
                {texts.cancel}
              </button>
            </NodeMenu>
          </Layer>
        )}
        {edgeDialog()}
        {sideEditor()}
        {prompt && !loading && (
          <Layer key={newNodeName} covers="none" onOutsidePress={() => (promptAsGivenBack() ? setPromptAside() : closePrompt(false))}>
            <NamePrompt
              draftKey={newNodeName}
              initialName={prompt.name}
              at={prompt.at}
              failed={promptFailed}
              onDismissFailed={dropPromptFailed}
              waiting={promptsWaiting}
              fieldRef={promptField}
              onSetAside={prompt.name !== undefined ? setPromptAside : undefined}
              onCreate={(name) => {
                closePrompt(true);
                void nodeSends.press({ world: worldId, name, prompt: { world: prompt.world, at: prompt.at } });
              }}
              onClose={() => closePrompt(false)}
            />
          </Layer>
        )}
        {styleOf && graph && (
          <Layer covers="area">
            <NodeStylePopover
              key={`${worldId}:${styleOf.key}`}
              worldId={worldId}
              nodeType={splitKey(styleOf.key).type}
              nodeId={splitKey(styleOf.key).id}
              name={nameOf(styleOf.key) ?? ""}
              picture={styleFor(styleOf.key)?.image_file ?? ""}
              ring={styleFor(styleOf.key)?.ring_color ?? ""}
              at={styleOf.at}
              onSaved={(replaced) => {
                if (replaced) images.current.delete(replaced);
                void reload();
              }}
              onClose={() => setStyleOf(null)}
            />
          </Layer>
        )}
        {bgChoice && graph && !loading && (
          <Layer key={worldId} covers="area">
            <BackgroundPopover
              saved={graph.graph_style}
              value={bgChoice}
              onChange={(edit) => {
                // Closed while a picture was on its way: its close saved the choice as shown.
                const cur = peekDraft<GraphStyle | null>(bgKey);
                if (!cur) return false;
                const next = edit(cur);
                setBgChoice(next);
                syncPictures({ ...graph, graph_style: next });
                return true;
              }}
              onClose={(s) => void closeBackground(graph.world_id, s)}
            />
          </Layer>
        )}
        {panelOpen && graph && !loading && (
          <Layer key={worldId} covers="area">
            <ImportPanel worldId={worldId} draftKey={panelFields} onClose={closePanel} onImported={() => void reload()} />
          </Layer>
        )}
      </div>
      {jsonPath !== null && graph && (
        // Its backdrop covers the whole screen, tool bar included.
        <Layer key={worldId}>
          <ImportDialog worldId={worldId} path={jsonPath} onPath={setJsonPath} onImported={() => void reload()} onClose={endJsonPath} />
        </Layer>
      )}
    </div>
  );
}
