// The chat hand-over across an OC switch: the id of the OC whose chat should open
// once the messages app has remounted for it, kept in session storage.
const KEY = "mirelo:open-chat-after-switch";

export function readBaton(): string | null {
  try {
    return sessionStorage.getItem(KEY);
  } catch (e) {
    console.error("[MessagesApp] relay baton read failed:", e);
    return null;
  }
}

export function writeBaton(ocId: string): void {
  try {
    sessionStorage.setItem(KEY, ocId);
  } catch (e) {
    console.error("[MessagesApp] relay baton write failed:", e);
  }
}

export function clearBaton(): void {
  try {
    sessionStorage.removeItem(KEY);
  } catch (e) {
    console.error("[MessagesApp] relay baton clear failed:", e);
  }
}
