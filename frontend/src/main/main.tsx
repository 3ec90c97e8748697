import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/main.css";
import { startupChoice } from "../shell/startup";
import { installGlobalErrorReporting } from "../shared/errorReport";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { App } from "./App";
import { trackKeyboardUse } from "./keyboardFocus";
import { LayerStackProvider } from "./layers/Layer";
import { NoShellNotice } from "./NoShellNotice";
import { hearOcSwitches } from "./ocSwitch";

installGlobalErrorReporting("main");
trackKeyboardUse(document);

async function start() {
  const root = createRoot(document.getElementById("root")!);
  const choice = startupChoice(window as unknown as Parameters<typeof startupChoice>[0]);
  if (choice === "notice") {
    root.render(<NoShellNotice />);
    return;
  }
  // The demo is its own chunk: a hosted page never fetches it.
  if (choice === "demo") (await import("../demo/install")).installMock();
  hearOcSwitches();
  root.render(
    <StrictMode>
      <ErrorBoundary windowLabel="main">
        <LayerStackProvider>
          <App />
        </LayerStackProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
}

void start();
