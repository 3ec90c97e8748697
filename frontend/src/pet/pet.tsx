import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/pet.css";
import { installGlobalErrorReporting } from "../shared/errorReport";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { PetApp } from "./PetApp";
import { PT } from "./texts";

installGlobalErrorReporting("pet");

createRoot(document.getElementById("pet-root")!).render(
  <StrictMode>
    <ErrorBoundary windowLabel="pet" title={PT.boundaryTitle}>
      <PetApp />
    </ErrorBoundary>
  </StrictMode>,
);
