// Reporting front-end failures to the back-end, one report in flight at a time:
// a burst of errors must not turn into a burst of uploads.
import { invoke } from "../shell";

let inFlight = false;

export interface FrontendErrorReport {
  errorMessage: string;
  stack: string | null;
  context: string | null;
}

export function reportFrontendError(report: FrontendErrorReport): void {
  if (inFlight) return;
  inFlight = true;
  let p: Promise<unknown>;
  try {
    p = invoke("report_frontend_error", { errorKind: "frontend_exception", ...report });
  } catch {
    inFlight = false;
    return;
  }
  p.catch(() => {}).finally(() => {
    inFlight = false;
  });
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string")
    return (reason as { message: string }).message;
  return String(reason);
}

/** Installs the page's uncaught-error and unhandled-rejection reporters. */
export function installGlobalErrorReporting(windowLabel: string): void {
  window.addEventListener("error", (ev: ErrorEvent) => {
    const err = ev.error as unknown;
    reportFrontendError({
      errorMessage: (err instanceof Error && err.message) || ev.message || "window.error",
      stack: err instanceof Error && err.stack ? err.stack : null,
      context: JSON.stringify({ source: ev.filename, line: ev.lineno, col: ev.colno, window: windowLabel }),
    });
  });
  window.addEventListener("unhandledrejection", (ev: PromiseRejectionEvent) => {
    const reason = ev.reason as unknown;
    reportFrontendError({
      errorMessage: "unhandledrejection: " + reasonText(reason),
      stack: reason instanceof Error && reason.stack ? reason.stack : null,
      context: JSON.stringify({ window: windowLabel, kind: "promise_rejection" }),
    });
  });
}
