// The user's birthday: stored as "MM-DD", shown as month and day.
import { invoke } from "../../shell";
import { T } from "../texts";

export interface MonthDay {
  month: number;
  day: number;
}

/** A stored "MM-DD" with month 1..12 and day 1..31; the day is not checked against the month. */
export function parseBirthday(v: unknown): MonthDay | null {
  if (typeof v !== "string") return null;
  const m = /^(\d{2})-(\d{2})$/.exec(v);
  if (!m) return null;
  const month = Number(m[1]);
  const day = Number(m[2]);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? { month, day } : null;
}

export function birthdayText(b: MonthDay): string {
  return `${String(b.month).padStart(2, "0")}-${String(b.day).padStart(2, "0")}`;
}

export function birthdayLabel(b: MonthDay): string {
  return `${b.month}${T.birthday.month}${b.day}${T.birthday.day}`;
}

/**
 * Stores the birthday with the account; when that fails it is kept on this
 * computer. Rejects with the local write's error when both fail.
 */
export async function saveBirthday(b: MonthDay): Promise<void> {
  const text = birthdayText(b);
  try {
    await invoke("update_cloud_profile", { birthday: text });
  } catch (e) {
    console.warn(T.birthday.logFallback, e);
    await invoke("set_app_meta_cmd", { key: "birthday_md", value: text });
  }
}
