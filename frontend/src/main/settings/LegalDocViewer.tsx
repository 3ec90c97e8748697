import { palette } from "../../shared/palette";
import { T } from "../texts";
import { OPERATOR_CONTACT, PRIVACY_MARKS, PRIVACY_PARAGRAPHS } from "./legal";
import { OverlayHeader } from "./overlay";

export type LegalDoc = "terms" | "privacy";

/** The terms or the privacy policy; the settings page and the login gate open it. */
export function LegalDocViewer({ doc, onBack }: { doc: LegalDoc; onBack: () => void }) {
  const item = { fontSize: 13, lineHeight: 1.75, color: palette.onSurface, margin: "0 0 10px" } as const;
  return (
    <div data-testid="legal-viewer" style={{ height: "100%", display: "flex", flexDirection: "column", background: palette.background }}>
      <OverlayHeader title={doc === "terms" ? T.legal.termsTitle : T.legal.privacyTitle} onBack={onBack} />
      <div style={{ flex: 1, overflowY: "auto", padding: "14px 18px 24px" }}>
        {doc === "terms" ? (
          <>
            <div style={{ fontSize: 12, padding: "6px 10px", borderRadius: 8, background: palette.tertiaryContainer, color: palette.onSecondaryContainer, marginBottom: 14 }}>{T.legal.banner}</div>
            {T.legal.terms.map((t, i) => (
              <p key={t.title} style={item}>
                {`${i + 1}. `}
                <b>{t.title}</b>
                {T.common.colon + t.text}
              </p>
            ))}
          </>
        ) : (
          <>
            <div style={{ fontSize: 12.5, lineHeight: 1.8, padding: "8px 12px", borderRadius: 8, background: "#eef0f2", color: palette.onSurfaceVariant, marginBottom: 14 }}>
              <div>{T.legal.operator}</div>
              <div>{T.legal.contact + OPERATOR_CONTACT}</div>
              <div>{T.legal.effective}</div>
            </div>
            {T.legal.privacyTitles.map((title, i) => (
              <p key={title} style={item}>
                {PRIVACY_MARKS[i] + " "}
                <b>{title}</b>
                {T.common.colon + PRIVACY_PARAGRAPHS[i]}
              </p>
            ))}
          </>
        )}
      </div>
    </div>
  );
}
