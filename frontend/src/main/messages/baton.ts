// The chat hand-over across an OC switch: the id of the OC whose chat should open
// once the messages app has remounted for it, kept in session storage. It is the
// page's that wrote it, for the switch it was written for: a page loaded afresh
// (the window reloaded while a switch was on its way) finds no hand-over, whatever
// an earlier page left there, and opens 消息 on its list.
const KEY = "mirelo:open-chat-after-switch";

/** The OC this page handed her chat over to, while the hand-over lasts. */
let written: string | null = null;

export function readBaton(): string | null {
  try {
    const stored = sessionStorage.getItem(KEY);
    if (stored === null || stored === written) return stored;
    // Left by an earlier page: it goes.
    sessionStorage.removeItem(KEY);
    return null;
  } catch (e) {
    console.error("[MessagesApp] relay baton read failed:", e);
    return null;
  }
}

export function writeBaton(ocId: string): void {
  written = ocId;
  try {
    sessionStorage.setItem(KEY, ocId);
  } catch (e) {
    console.error("[MessagesApp] relay baton write failed:", e);
  }
}

export function clearBaton(): void {
  written = null;
  try {
    sessionStorage.removeItem(KEY);
  } catch (e) {
    console.error("[MessagesApp] relay baton clear failed:", e);
  }
}
