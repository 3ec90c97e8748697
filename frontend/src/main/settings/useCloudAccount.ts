import { useCallback, useEffect } from "react";
import { invoke } from "../../shell";
import { useStoredValue } from "../hooks/useStoredValue";
import { useShellEvent } from "../useShellEvent";

export interface CloudStatus {
  logged_in: boolean;
  email_masked?: string | null;
}

const LOGGED_OUT: CloudStatus = { logged_in: false };

/** The status a "cloud-status-updated" event carries, or null for a payload without one. */
function carriedStatus(payload: unknown): CloudStatus | null {
  if (typeof payload !== "object" || payload === null) return null;
  const s = payload as Partial<CloudStatus>;
  return typeof s.logged_in === "boolean" ? (s as CloudStatus) : null;
}

/** The account as the settings page shows it; mutations rethrow the back-end's text. */
export function useCloudAccount() {
  // Answers can come back out of order: a status asked before a login or a
  // logout must not replace what that login or logout brought.
  const status = useStoredValue<CloudStatus>(LOGGED_OUT);
  const setStatus = status.store;

  const load = useCallback(async () => {
    try {
      await status.read(async () => (await invoke<CloudStatus>("get_cloud_status")) ?? LOGGED_OUT);
    } catch (e) {
      console.error("[useCloudAccount] loadStatus failed:", e);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);
  // The event carries the refreshed status. Asking for it again would start the
  // next refresh, whose event would ask again: a request to the service per round
  // trip for as long as the page is open.
  useShellEvent("cloud-status-updated", (e) => {
    const carried = carriedStatus(e.payload);
    if (carried) setStatus(carried);
    else void load();
  });
  useShellEvent("cloud-logged-out", () => setStatus(LOGGED_OUT));

  return {
    status: status.value,
    /** The status is read: until then the card offers nothing. */
    known: status.ready,
    /** Why the status could not be read (the card stays closed), or null. */
    failed: status.failed,
    /** Reads the status again. */
    reload: load,
    sendCode: (email: string, purpose: "register" | "reset") => invoke("cloud_send_code", { email, purpose }),
    register: (email: string, password: string, code: string) => invoke("cloud_register", { email, password, code }),
    login: async (email: string, password: string) => setStatus(await invoke<CloudStatus>("cloud_login", { email, password })),
    resetPassword: (email: string, code: string, newPassword: string) => invoke("cloud_reset_password", { email, code, newPassword }),
    /** Logs out; the card then shows what the back-end reports, also when logging out failed. */
    logout: async () => {
      try {
        await invoke("cloud_logout");
      } finally {
        await load();
      }
    },
    deleteAccount: async (password: string) => {
      await invoke("delete_cloud_account", { password });
      setStatus(LOGGED_OUT);
    },
  };
}
