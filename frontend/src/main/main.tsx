import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/main.css";
import { hasShell } from "../shell";
import { installGlobalErrorReporting } from "../shared/errorReport";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { App } from "./App";
import { NoShellNotice } from "./NoShellNotice";

installGlobalErrorReporting("main");

const root = createRoot(document.getElementById("root")!);
if (!hasShell()) {
  root.render(<NoShellNotice />);
} else {
  root.render(
    <StrictMode>
      <ErrorBoundary windowLabel="main">
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}
