import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../shell";
import { palette } from "../../shared/palette";
import { fieldStyle } from "../styles";
import { heldOff } from "../ui/bits";
import { fill, T } from "../texts";
import { canSendCode, canSubmit, CODE_COUNTDOWN_SECONDS, type GateMode } from "./gateForm";

const NOTICES = [
  "本产品由人工智能提供互动服务，所有角色回复均由 AI 生成，并非自然人。",
  "本产品仅面向年满 18 周岁的用户。",
  "如您为老年用户，请注意甄别 AI 生成内容，谨慎对待涉及财产、健康的建议。",
];

const field = fieldStyle;

interface Props {
  onSuccess: () => void;
  /** Opens a legal document; the viewer lives in the settings app. */
  onOpenDocument?: (doc: "terms" | "privacy") => void;
}

export function LoginGate({ onSuccess, onOpenDocument }: Props) {
  const [mode, setMode] = useState<GateMode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [adult, setAdult] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [error, setError] = useState("");

  useEffect(() => {
    if (countdown <= 0) return;
    const t = setTimeout(() => setCountdown((c) => c - 1), 1000);
    return () => clearTimeout(t);
  }, [countdown]);

  const switchMode = (m: GateMode) => {
    setMode(m);
    setError("");
  };

  const sendCode = async () => {
    if (!canSendCode(email, sending, countdown)) return;
    setSending(true);
    setError("");
    try {
      await invoke("cloud_send_code", { email: email.trim(), purpose: "register" });
      setCountdown(CODE_COUNTDOWN_SECONDS);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  const ready = canSubmit({ mode, email, password, code, adult, agreed, busy });

  // Set before the first await: a second press in the same moment sends nothing more.
  const submitting = useRef(false);
  const submit = async () => {
    if (!ready || submitting.current) return;
    submitting.current = true;
    setBusy(true);
    setError("");
    let registered = false;
    try {
      if (mode === "register") {
        await invoke("cloud_register", { email: email.trim(), password, code: code.trim() });
        registered = true;
        // The account exists now: trying again logs in, it does not register twice.
        setMode("login");
      }
      await invoke("cloud_login", { email: email.trim(), password });
      await invoke("set_app_meta_cmd", { key: "compliance_notice_ack", value: new Date().toISOString() });
      onSuccess();
    } catch (e) {
      setError(registered ? fill(T.account.registeredNotIn, { error: errorText(e) }) : errorText(e));
    } finally {
      submitting.current = false;
      setBusy(false);
    }
  };

  const tab = (m: GateMode, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={mode === m}
      onClick={() => switchMode(m)}
      style={{
        flex: 1,
        padding: "7px 0",
        border: "none",
        borderRadius: 8,
        fontSize: 14,
        fontWeight: 600,
        cursor: "pointer",
        background: mode === m ? palette.surfaceBright : "transparent",
        color: mode === m ? palette.onSecondaryFixed : palette.onSurfaceVariant,
        boxShadow: mode === m ? "0 1px 4px rgba(70,90,110,0.15)" : "none",
      }}
    >
      {label}
    </button>
  );

  const docLink = (doc: "terms" | "privacy", title: string) => (
    <button
      type="button"
      onClick={(e) => {
        // The title opens the document and never toggles the box it sits beside.
        e.preventDefault();
        e.stopPropagation();
        onOpenDocument?.(doc);
      }}
      style={{ background: "none", border: "none", padding: 0, color: palette.tertiary, fontSize: "inherit", cursor: "pointer" }}
    >
      {title}
    </button>
  );

  return (
    <div className="j-paper-sprinkle" style={{ position: "absolute", inset: "36px 0 0 0", overflowY: "auto", display: "flex", justifyContent: "center", padding: "28px 16px" }}>
      <form
        data-testid="login-gate"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
        className="paper-shadow"
        style={{ width: 320, maxWidth: "calc(100vw - 32px)", alignSelf: "flex-start", background: palette.surface, borderRadius: 14, padding: "22px 20px", border: `1px solid ${palette.outlineVariant}` }}
      >
        <span className="washi-tape washi-tape--mist j-rotate-0" style={{ margin: "-34px auto 12px" }} aria-hidden />
        <h1 style={{ fontSize: 20, fontWeight: 700, textAlign: "center", margin: "0 0 12px", color: palette.onSecondaryFixed }}>欢迎来到岚舟</h1>
        <ul style={{ listStyle: "none", padding: 0, margin: "0 0 16px", display: "flex", flexDirection: "column", gap: 6 }}>
          {NOTICES.map((n) => (
            <li key={n} style={{ fontSize: 12, lineHeight: 1.6, color: palette.onSurfaceVariant, background: palette.surfaceContainerLow, borderRadius: 6, padding: "6px 8px" }}>
              {n}
            </li>
          ))}
        </ul>
        <div role="tablist" style={{ display: "flex", gap: 4, background: palette.surfaceContainerHigh, borderRadius: 10, padding: 3, marginBottom: 14 }}>
          {tab("login", "登录")}
          {tab("register", "注册")}
        </div>
        <label style={{ display: "block", marginBottom: 10 }}>
          <span className="j-label">邮箱</span>
          <input type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} style={{ ...field, marginTop: 4 }} />
          <span style={{ display: "block", fontSize: 11, color: palette.outline, marginTop: 4 }}>建议使用 QQ / 163 邮箱，部分海外邮箱收不到验证码</span>
        </label>
        {mode === "register" && (
          <label style={{ display: "block", marginBottom: 10 }}>
            <span className="j-label">验证码</span>
            <span style={{ display: "flex", gap: 6, marginTop: 4 }}>
              <input inputMode="numeric" value={code} onChange={(e) => setCode(e.target.value)} style={{ ...field, flex: 1 }} />
              <button
                type="button"
                {...heldOff(!canSendCode(email, sending, countdown), () => void sendCode())}
                style={{ flexShrink: 0, minWidth: 92, border: `1px solid ${palette.secondary}`, borderRadius: 8, background: palette.secondaryContainer, color: palette.onSecondaryContainer, fontSize: 13, cursor: "pointer", opacity: canSendCode(email, sending, countdown) ? 1 : 0.55 }}
              >
                {sending ? "发送中…" : countdown > 0 ? `${countdown}s` : "发送验证码"}
              </button>
            </span>
          </label>
        )}
        <label style={{ display: "block", marginBottom: 10 }}>
          <span className="j-label">{mode === "register" ? "设置密码（≥8 位）" : "密码"}</span>
          <input type="password" autoComplete={mode === "register" ? "new-password" : "current-password"} value={password} onChange={(e) => setPassword(e.target.value)} style={{ ...field, marginTop: 4 }} />
        </label>
        {error && (
          <div role="alert" style={{ fontSize: 13, color: "#b42318", margin: "4px 0 10px" }}>
            {error}
          </div>
        )}
        <label style={{ display: "flex", gap: 8, alignItems: "flex-start", fontSize: 12, color: palette.onSurface, margin: "6px 0" }}>
          <input type="checkbox" checked={adult} onChange={(e) => setAdult(e.target.checked)} style={{ marginTop: 2 }} />
          <span>我已年满 18 周岁</span>
        </label>
        <label style={{ display: "flex", gap: 8, alignItems: "flex-start", fontSize: 12, lineHeight: 1.6, color: palette.onSurface, margin: "6px 0 14px" }}>
          <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} style={{ marginTop: 3 }} />
          <span>
            我已阅读并同意{docLink("terms", "《用户协议》")}和{docLink("privacy", "《隐私政策》")}，并同意对话内容加密转发至第三方 AI 服务方用于生成回复
          </span>
        </label>
        <button
          type="submit"
          // While it runs, the pressed button keeps the focus (a disabled one drops it to the page).
          disabled={!ready && !busy}
          aria-disabled={busy || undefined}
          style={{ width: "100%", padding: "11px 0", border: "none", borderRadius: 10, fontSize: 15, fontWeight: 600, color: "#fff", background: palette.tertiary, opacity: ready ? 1 : 0.45, cursor: ready ? "pointer" : "default" }}
        >
          {busy ? "处理中…" : mode === "register" ? "注册并进入岚舟" : "登录并进入岚舟"}
        </button>
      </form>
    </div>
  );
}
