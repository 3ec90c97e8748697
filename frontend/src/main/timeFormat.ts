// Back-end timestamps are UTC text "YYYY-MM-DD HH:MM:SS"; the screens show local time.

const UTC_TEXT = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

export function parseUtc(text: string): Date | null {
  const m = UTC_TEXT.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const t = Date.UTC(y, mo - 1, d, h, mi, s);
  const date = new Date(t);
  // Reject impossible dates that Date.UTC would roll over (2024-02-31).
  if (date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d || h > 23 || mi > 59 || s > 59) return null;
  return date;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "刚刚", "{m}分钟前", "{h}小时前", "昨天", "{d}天前" or the local MM-DD. */
export function relativeTime(text: string, now: Date = new Date()): string {
  const t = parseUtc(text);
  if (!t) return text;
  const diff = now.getTime() - t.getTime();
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  if (diff < minute) return "刚刚";
  if (diff < hour) return `${Math.floor(diff / minute)}分钟前`;
  if (diff < day) return `${Math.floor(diff / hour)}小时前`;
  const days = Math.floor(diff / day);
  if (days === 1) return "昨天";
  if (days < 7) return `${days}天前`;
  return `${pad2(t.getMonth() + 1)}-${pad2(t.getDate())}`;
}

/**
 * The separator label shown before a message whose time is 10 minutes or more after
 * the previous one's; null when none is due.
 */
export function timeSeparator(prevText: string | null, curText: string): string | null {
  if (prevText == null) return null;
  const prev = parseUtc(prevText);
  const cur = parseUtc(curText);
  if (!prev || !cur) return null;
  if (cur.getTime() - prev.getTime() < 10 * 60_000) return null;
  const hm = `${pad2(cur.getHours())}:${pad2(cur.getMinutes())}`;
  const sameDay =
    prev.getFullYear() === cur.getFullYear() && prev.getMonth() === cur.getMonth() && prev.getDate() === cur.getDate();
  return sameDay ? hm : `${pad2(cur.getMonth() + 1)}-${pad2(cur.getDate())} ${hm}`;
}

/** Status-bar clock: "9:05 AM", "12:00 PM". */
export function clock12(d: Date): string {
  const h = d.getHours();
  const h12 = h % 12 === 0 ? 12 : h % 12;
  return `${h12}:${pad2(d.getMinutes())} ${h < 12 ? "AM" : "PM"}`;
}

/** Milliseconds until the next full minute. */
export function msToNextMinute(d: Date): number {
  return 60_000 - (d.getSeconds() * 1000 + d.getMilliseconds());
}
