import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/pet.css";
import { installGlobalErrorReporting } from "../shared/errorReport";
import { ErrorBoundary } from "../shared/ErrorBoundary";

// The pet window's content (sprite and model pets) mounts inside this boundary.
installGlobalErrorReporting("pet");

createRoot(document.getElementById("pet-root")!).render(
  <StrictMode>
    <ErrorBoundary windowLabel="pet">
      <div />
    </ErrorBoundary>
  </StrictMode>,
);
