import { describe, expect, it } from "vitest";
import { canSendCode, canSubmit, type GateForm } from "./gateForm";

const ready: GateForm = { mode: "login", email: "a@b.c", password: "secret12", code: "", adult: true, agreed: true, busy: false };

describe("canSubmit", () => {
  it.each<[string, Partial<GateForm>, boolean]>([
    ["login with everything", {}, true],
    ["age box unchecked", { adult: false }, false],
    ["agreement box unchecked", { agreed: false }, false],
    ["both boxes unchecked", { adult: false, agreed: false }, false],
    ["running", { busy: true }, false],
    ["blank e-mail", { email: "   " }, false],
    ["empty password", { password: "" }, false],
    ["password of blanks counts as given", { password: "   " }, true],
    ["register without code", { mode: "register" }, false],
    ["register with blank code", { mode: "register", code: "  " }, false],
    ["register with code", { mode: "register", code: "123456" }, true],
    ["login ignores the code", { code: "" }, true],
  ])("%s", (_n, patch, want) => expect(canSubmit({ ...ready, ...patch })).toBe(want));
});

describe("canSendCode", () => {
  it.each<[string, string, boolean, number, boolean]>([
    ["ready", "a@b.c", false, 0, true],
    ["empty e-mail", "", false, 0, false],
    ["blank e-mail", "  ", false, 0, false],
    ["sending", "a@b.c", true, 0, false],
    ["countdown running", "a@b.c", false, 12, false],
  ])("%s", (_n, email, sending, countdown, want) => expect(canSendCode(email, sending, countdown)).toBe(want));
});
