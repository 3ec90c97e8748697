import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ToastApp } from "./ToastApp";

// The toast page reports no errors; it only shows what the back-end sends it.
createRoot(document.getElementById("toast-root")!).render(
  <StrictMode>
    <ToastApp />
  </StrictMode>,
);
