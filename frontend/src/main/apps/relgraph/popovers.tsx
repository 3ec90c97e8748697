// The node style popover (picture and ring colour of one node) and the canvas
// background popover (picture, frosted glass and its strength), whose choice the
// caller keeps, as a draft of the world it is made for.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { chrome } from "../../../shared/chromeTokens";
import { errorText } from "../../../shell";
import { relgraphApi } from "../../api/relgraphApi";
import { deleteRelgraphImage, storeRelgraphImage } from "../../api/relgraphImages";
import { useLatestWrite } from "../../hooks/useLatestWrite";
import { useLayerEscape } from "../../layers/Layer";
import { heldOff } from "../../ui/bits";
import { button, panel } from "./dialogs";
import { EDGE_COLORS, type GraphStyle, type Point } from "./model";
import texts from "./texts.gen.json";

const ACCEPT = "image/png,image/jpeg,image/webp";

function PictureButtons({ hasPicture, onFile, onRemove }: { hasPicture: boolean; onFile: (f: File) => void; onRemove: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div style={{ display: "flex", gap: 6, marginTop: 8 }}>
      <button type="button" style={button} onClick={() => input.current?.click()}>
        {texts.choosePicture}
      </button>
      {/* Marked, not disabled, once its click took the picture away: it keeps the focus. */}
      <button type="button" style={button} {...heldOff(!hasPicture, onRemove)}>
        {texts.remove}
      </button>
      <input
        ref={input}
        type="file"
        accept={ACCEPT}
        hidden
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) onFile(f);
        }}
      />
    </div>
  );
}

const swatch = (c: string, on: boolean): CSSProperties => ({ width: 20, height: 20, borderRadius: "50%", background: c, cursor: "pointer", border: on ? "2px solid #fff" : "2px solid transparent" });

interface Look {
  picture: string;
  ring: string;
}

interface NodeStyleProps {
  worldId: string;
  nodeType: string;
  nodeId: string;
  name: string;
  picture: string;
  ring: string;
  at: Point;
  onSaved: (replaced: string | null) => void;
  onClose: () => void;
}

export function NodeStylePopover({ worldId, nodeType, nodeId, name, picture, ring, at, onSaved, onClose }: NodeStyleProps) {
  const [error, setError] = useState("");
  // Shown as chosen at once; each write carries the whole look as last chosen, so
  // a ring picked while a picture is on its way keeps both.
  const look = useLatestWrite<Look>({ picture, ring }, async (l) => {
    if (!(await relgraphApi.setNodeStyle(worldId, nodeType, nodeId, l.picture, l.ring))) throw new Error(texts.saveFailed);
    onSaved(l.picture !== picture ? picture : null);
  });
  // What a reload after a write brings, until the user chooses.
  useEffect(() => void look.loaded({ picture, ring }), [picture, ring]);
  /** `fresh`: a picture just stored for this choice, taken away again when no look holds it. */
  const choose = async (change: Partial<Look>, fresh = "") => {
    setError("");
    try {
      if (await look.choose({ ...look.shown(), ...change })) return;
    } catch (e) {
      setError(e instanceof Error ? e.message : errorText(e));
    }
    if (fresh && look.shown().picture !== fresh) await deleteRelgraphImage(fresh).catch((e) => console.error("[relgraph] delete_relgraph_image failed:", e));
  };
  const onFile = async (f: File) => {
    try {
      const stored = await storeRelgraphImage(f, "avatar");
      await choose({ picture: stored }, stored);
    } catch (e) {
      setError(errorText(e));
    }
  };
  useLayerEscape(onClose);
  const left = Math.max(8, Math.min(at.x, window.innerWidth - 230));
  const top = Math.max(8, Math.min(at.y, window.innerHeight - 230));
  return (
    <div role="dialog" aria-label={name + texts.lookTail} style={{ ...panel, position: "fixed", width: 205, left, top }}>
      <div style={{ display: "flex", alignItems: "center" }}>
        <span style={{ fontWeight: 600 }}>
          {name}
          {texts.lookTail}
        </span>
        <button type="button" aria-label={texts.closeLook} onClick={onClose} style={{ ...button, marginLeft: "auto", padding: "0 6px", border: "none", background: "transparent" }}>
          ×
        </button>
      </div>
      <PictureButtons hasPicture={look.value.picture !== ""} onFile={(f) => void onFile(f)} onRemove={() => void choose({ picture: "" })} />
      <div style={{ color: chrome.text, fontSize: 12, marginTop: 10 }}>{texts.ringColor}</div>
      <div style={{ display: "flex", gap: 6, marginTop: 6, flexWrap: "wrap", alignItems: "center" }}>
        <button type="button" style={{ ...button, padding: "1px 8px" }} aria-pressed={look.value.ring === ""} onClick={() => void choose({ ring: "" })}>
          {texts.defaultColor}
        </button>
        {EDGE_COLORS.map((c) => (
          <button key={c} type="button" aria-label={c} aria-pressed={look.value.ring === c} style={swatch(c, look.value.ring === c)} onClick={() => void choose({ ring: c })} />
        ))}
      </div>
      {error && (
        <div role="alert" style={{ color: "#e06c75", fontSize: 12, marginTop: 8 }}>
          {error}
        </div>
      )}
    </div>
  );
}

interface BackgroundProps {
  /** The world's background as saved. */
  saved: GraphStyle;
  /** The choice being made, shown on the canvas while the popover is open. */
  value: GraphStyle;
  /** Keeps `edit` of the choice as it stands now; false when the choice was closed meanwhile. */
  onChange: (edit: (s: GraphStyle) => GraphStyle) => boolean;
  /** Every close keeps the choice: it is saved. */
  onClose: (s: GraphStyle) => void;
}

export function BackgroundPopover({ saved, value: s, onChange, onClose }: BackgroundProps) {
  const [error, setError] = useState("");
  useLayerEscape(() => onClose(s));
  // Each change goes onto the choice as it stands then: a picture that comes in
  // after its upload keeps the frosted glass and blur chosen meanwhile.
  const change = (edit: Partial<GraphStyle>) =>
    onChange((cur) => {
      const next = { ...cur, ...edit };
      // A picture chosen here and then replaced goes at once; the saved one stays.
      if (cur.bg_image_file !== next.bg_image_file && cur.bg_image_file !== saved.bg_image_file) void deleteRelgraphImage(cur.bg_image_file).catch((e) => console.error("[relgraph] delete picture failed:", e));
      return next;
    });
  const onFile = async (f: File) => {
    setError("");
    try {
      const stored = await storeRelgraphImage(f, "bg");
      if (!change({ bg_image_file: stored })) void deleteRelgraphImage(stored).catch((e) => console.error("[relgraph] delete picture failed:", e));
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <div role="dialog" aria-label={texts.background} style={{ ...panel, width: 238, right: 12, top: 92 }}>
      <div style={{ display: "flex", alignItems: "center" }}>
        <span style={{ fontWeight: 600 }}>{texts.background}</span>
        <button type="button" aria-label={texts.closeBackground} onClick={() => onClose(s)} style={{ ...button, marginLeft: "auto", padding: "0 6px", border: "none", background: "transparent" }}>
          ×
        </button>
      </div>
      <PictureButtons hasPicture={s.bg_image_file !== ""} onFile={(f) => void onFile(f)} onRemove={() => change({ bg_image_file: "" })} />
      <div style={{ display: "flex", alignItems: "center", marginTop: 10 }}>
        <span>{texts.frosted}</span>
        <button
          type="button"
          role="switch"
          aria-checked={s.bg_frosted}
          aria-label={texts.frosted}
          onClick={() => change({ bg_frosted: !s.bg_frosted })}
          style={{ marginLeft: "auto", width: 34, height: 18, borderRadius: 9, border: "none", cursor: "pointer", background: s.bg_frosted ? chrome.accent : chrome.line, position: "relative" }}
        >
          <span style={{ position: "absolute", top: 2, left: s.bg_frosted ? 18 : 2, width: 14, height: 14, borderRadius: "50%", background: "#fff" }} />
        </button>
      </div>
      <label style={{ display: "flex", alignItems: "center", gap: 8, marginTop: 8, opacity: s.bg_frosted ? 1 : 0.5 }}>
        <span>{texts.blurShort}</span>
        <input type="range" min={0} max={20} step={1} aria-label={texts.blurStrength} disabled={!s.bg_frosted} value={s.bg_blur} onChange={(e) => change({ bg_blur: Number(e.target.value) })} style={{ flex: 1 }} />
        <span style={{ width: 20, textAlign: "right" }}>{s.bg_blur}</span>
      </label>
      {error && (
        <div role="alert" style={{ color: "#e06c75", fontSize: 12, marginTop: 8 }}>
          {error}
        </div>
      )}
    </div>
  );
}
