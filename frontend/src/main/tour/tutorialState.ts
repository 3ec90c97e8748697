// Tour progress in local storage. Storage failures are logged and ignored: the tour
// must never block the app.
export const STEP_KEY = "mirelo:tutorial_step";
export const DONE_KEY = "mirelo:tutorial_done";

export function readStep(): string | null {
  try {
    return localStorage.getItem(STEP_KEY);
  } catch {
    return null;
  }
}

export function isDone(): boolean {
  try {
    return localStorage.getItem(DONE_KEY) === "1";
  } catch {
    return false;
  }
}

export function writeStep(step: string): void {
  try {
    localStorage.setItem(STEP_KEY, step);
  } catch (e) {
    console.error("[tutorialState] 写入步骤失败:", e);
  }
}

export function markDone(): void {
  try {
    localStorage.setItem(DONE_KEY, "1");
    localStorage.removeItem(STEP_KEY);
  } catch (e) {
    console.error("[tutorialState] 写入完成标志失败:", e);
  }
}
