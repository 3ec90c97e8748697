// Rules of the login gate's form, kept apart from the screen so they can be tested.
export type GateMode = "login" | "register";

export interface GateForm {
  mode: GateMode;
  email: string;
  password: string;
  code: string;
  adult: boolean;
  agreed: boolean;
  busy: boolean;
}

export function canSubmit(f: GateForm): boolean {
  if (!f.adult || !f.agreed || f.busy) return false;
  if (f.email.trim() === "" || f.password === "") return false;
  if (f.mode === "register" && f.code.trim() === "") return false;
  return true;
}

export function canSendCode(email: string, sending: boolean, countdown: number): boolean {
  return email.trim() !== "" && !sending && countdown <= 0;
}

export const CODE_COUNTDOWN_SECONDS = 60;
