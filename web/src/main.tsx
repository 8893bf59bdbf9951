import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/inter/opsz.css";
import "./look/index.css";
import { UI_App } from "./frame/App";
import { UI_Still } from "./lib/still";

UI_Still();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <UI_App />
  </StrictMode>,
);
