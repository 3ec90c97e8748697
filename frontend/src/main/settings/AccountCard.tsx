import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../../shell";
import { palette } from "../../shared/palette";
import { canSendCode, CODE_COUNTDOWN_SECONDS } from "../gate/gateForm";
import { useDraft } from "../layers/drafts";
import { fieldStyle } from "../styles";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { heldOff } from "../ui/bits";
import { ReadGate } from "../ui/ReadGate";
import { Segmented } from "../ui/Segmented";
import { T } from "../texts";
import type { useCloudAccount } from "./useCloudAccount";

type Form = "login" | "register" | "forgot";
type Account = ReturnType<typeof useCloudAccount>;

/** What the logged-out card keeps while the settings are away; passwords are typed again. */
interface AccountDraft {
  form: Form;
  email: string;
  code: string;
}
const NO_ACCOUNT_DRAFT: AccountDraft = { form: "login", email: "", code: "" };

const button = { border: "none", borderRadius: 8, padding: "8px 14px", fontSize: 13, cursor: "pointer" } as const;

export function AccountCard({ account, onNote }: { account: Account; onNote: (text: string, ok: boolean, ms?: number) => void }) {
  const [draft, setDraft, endDraft] = useDraft<AccountDraft>("account-card", NO_ACCOUNT_DRAFT);
  const { form, email, code } = draft;
  const edit = (changes: Partial<AccountDraft>) => setDraft((d) => ({ ...d, ...changes }));
  const [password, setPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [loggingOut, setLoggingOut] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deletePassword, setDeletePassword] = useState("");
  const [deleteError, setDeleteError] = useState("");
  const [deleteBusy, setDeleteBusy] = useState(false);
  // Set before the first await: a second Enter in the same moment sends nothing more.
  const submitting = useRef(false);

  useEffect(() => {
    if (countdown <= 0) return;
    const t = setTimeout(() => setCountdown((c) => c - 1), 1000);
    return () => clearTimeout(t);
  }, [countdown]);

  // After a login the focus goes to the account line, not to 退出登录 where the
  // button that logged in was: a second Enter must not log out again.
  const loggingIn = useRef(false);
  const accountLine = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (!account.status.logged_in || !loggingIn.current) return;
    loggingIn.current = false;
    // Unless the user moved the focus on meanwhile.
    const active = document.activeElement;
    if (active === null || active === document.body) accountLine.current?.focus();
  }, [account.status.logged_in]);

  const switchForm = (f: Form) => {
    edit({ form: f });
    setPassword("");
    setNewPassword("");
    setError("");
  };

  if (account.status.logged_in) {
    const logout = async () => {
      setLoggingOut(true);
      try {
        await account.logout();
      } catch (e) {
        onNote(errorText(e), false);
      } finally {
        setLoggingOut(false);
      }
    };
    const confirmDelete = async () => {
      setDeleteBusy(true);
      setDeleteError("");
      try {
        await account.deleteAccount(deletePassword);
        setDeleting(false);
        setDeletePassword("");
        onNote(T.account.deleted, true, 3500);
      } catch (e) {
        setDeleteError(errorText(e));
      } finally {
        setDeleteBusy(false);
      }
    };
    return (
      <div style={{ padding: "12px 14px", display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" }}>
        <span ref={accountLine} tabIndex={-1} data-testid="account-email" style={{ flex: 1, fontSize: 14, color: palette.onSurface }}>{account.status.email_masked}</span>
        <button type="button" {...heldOff(loggingOut, () => void logout())} style={{ ...button, background: palette.secondaryContainer, color: palette.onSecondaryContainer }}>
          {loggingOut ? T.account.loggingOut : T.account.logout}
        </button>
        <button type="button" onClick={() => setDeleting(true)} style={{ ...button, background: "#fdecea", color: "#b42318" }}>
          {T.account.delete}
        </button>
        <ConfirmDialog
          open={deleting}
          title={T.account.delete}
          message={T.account.deleteMessage}
          confirmLabel={T.account.deleteConfirm}
          danger
          busy={deleteBusy}
          confirmDisabled={deletePassword === ""}
          onConfirm={() => void confirmDelete()}
          onCancel={() => {
            setDeleting(false);
            setDeletePassword("");
            setDeleteError("");
          }}
        >
          <input type="password" autoComplete="off" value={deletePassword} placeholder={T.account.deletePassword} onChange={(e) => setDeletePassword(e.target.value)} style={{ ...fieldStyle, marginTop: 10 }} />
          {deleteError && <div role="alert" style={{ color: "#b42318", fontSize: 12, marginTop: 6 }}>{deleteError}</div>}
        </ConfirmDialog>
      </div>
    );
  }

  const sendCode = async () => {
    if (!canSendCode(email, sending, countdown)) return;
    setSending(true);
    setError("");
    try {
      await account.sendCode(email.trim(), form === "register" ? "register" : "reset");
      setCountdown(CODE_COUNTDOWN_SECONDS);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  const submit = async () => {
    if (submitting.current) return;
    submitting.current = true;
    setBusy(true);
    setError("");
    try {
      if (form === "login") {
        loggingIn.current = true;
        await account.login(email.trim(), password);
        endDraft();
        setPassword("");
      } else if (form === "register") {
        await account.register(email.trim(), password, code.trim());
        switchForm("login");
        edit({ code: "" });
      } else {
        await account.resetPassword(email.trim(), code.trim(), newPassword);
        switchForm("login");
        edit({ code: "" });
      }
    } catch (e) {
      loggingIn.current = false;
      setError(errorText(e));
    } finally {
      submitting.current = false;
      setBusy(false);
    }
  };

  const label = (text: string) => <span className="j-label" style={{ display: "block", marginBottom: 4 }}>{text}</span>;
  // A form, so that Enter in a field submits it as the button does. It takes no
  // input before the status is known (a logged-in answer would take it away), nor
  // after a failed read, which it says with a way to read again.
  return (
    <ReadGate ready={account.known} failed={account.failed} onRetry={() => void account.reload()}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) void submit();
        }}
        style={{ padding: "12px 14px", display: "flex", flexDirection: "column", gap: 10 }}
      >
        <Segmented value={form} options={T.account.forms as Record<Form, string>} onChange={switchForm} />
        <label>
          {label(T.account.email)}
          <input type="email" autoComplete="email" value={email} onChange={(e) => edit({ email: e.target.value })} style={fieldStyle} />
        </label>
        {form === "login" ? (
          <label>
            {label(T.account.password)}
            <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} style={fieldStyle} />
          </label>
        ) : (
          <>
            <label>
              {label(T.account.code)}
              <span style={{ display: "flex", gap: 6 }}>
                <input inputMode="numeric" value={code} onChange={(e) => edit({ code: e.target.value })} style={{ ...fieldStyle, flex: 1 }} />
                <button type="button" {...heldOff(!canSendCode(email, sending, countdown), () => void sendCode())} style={{ ...button, flexShrink: 0, minWidth: 92, background: palette.secondaryContainer, color: palette.onSecondaryContainer, opacity: canSendCode(email, sending, countdown) ? 1 : 0.55 }}>
                  {countdown > 0 ? `${countdown}s` : T.account.sendCode}
                </button>
              </span>
            </label>
            {countdown > 0 && <div style={{ fontSize: 11.5, color: palette.outline }}>{T.account.codeSent}</div>}
            <label>
              {label(form === "register" ? T.account.newPasswordRegister : T.account.newPasswordReset)}
              {form === "register" ? (
                <input type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} style={fieldStyle} />
              ) : (
                <input type="password" autoComplete="new-password" value={newPassword} onChange={(e) => setNewPassword(e.target.value)} style={fieldStyle} />
              )}
            </label>
          </>
        )}
        {error && <div role="alert" style={{ color: "#b42318", fontSize: 12.5 }}>{error}</div>}
        {/* While it runs, the pressed button keeps the focus (a disabled one drops it to the page). */}
        <button type="submit" aria-disabled={busy || undefined} style={{ ...button, padding: "10px 0", fontSize: 14, fontWeight: 600, background: palette.tertiary, color: "#fff", opacity: busy ? 0.6 : 1 }}>
          {busy ? T.account.busy : form === "login" ? T.account.forms.login : form === "register" ? T.account.forms.register : T.account.reset}
        </button>
      </form>
    </ReadGate>
  );
}
