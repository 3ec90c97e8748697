import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// The toast window's notice card mounts here; the toast page reports no errors.
createRoot(document.getElementById("toast-root")!).render(
  <StrictMode>
    <div />
  </StrictMode>,
);
