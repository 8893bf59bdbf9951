import { useEffect } from "react";
import { UI_Start, UI_Store } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_Alert } from "../ui/Alert";
import { UI_Spinner } from "../ui/Spinner";
import { UI_TipTiming } from "../ui/Tip";
import { UI_ClosingOverlay } from "./ClosingOverlay";
import { UI_ErrorBoundary } from "./ErrorBoundary";
import { UI_Sidebar } from "./Sidebar";
import { UI_TitleBar } from "./TitleBar";
import { UI_View } from "./View";

function retry() {
  UI_Store.setState({ failed: null });
  void UI_Start();
}

// Lets the end-to-end test read when the first snapshot was drawn, from the page's start.
const FIRST_SNAPSHOT = "dorv:first-snapshot";

function markFirstSnapshot() {
  if (performance.getEntriesByName(FIRST_SNAPSHOT).length === 0)
    performance.mark(FIRST_SNAPSHOT);
}

function FirstSnapshot() {
  useEffect(markFirstSnapshot, []);
  return null;
}

function Content() {
  const failed = UI_Store((s) => s.failed);
  const hasSnapshot = UI_Store((s) => s.snapshot !== null);
  const page = UI_Store((s) => s.page);
  const { chrome, common } = UI_Texts;
  if (failed !== null)
    return (
      <div className="center">
        <UI_Alert
          title={chrome.crashTitle}
          message={failed}
          action={common.tryAgain}
          onAction={retry}
        />
      </div>
    );
  if (hasSnapshot)
    return (
      <>
        <FirstSnapshot />
        <UI_View page={page} />
      </>
    );
  return (
    <div className="center boot">
      <UI_Spinner size={20} />
      <div>{chrome.starting}</div>
    </div>
  );
}

export function UI_App() {
  useEffect(() => {
    void UI_Start();
  }, []);
  return (
    <UI_TipTiming>
      <UI_TitleBar />
      <div className="app">
        <UI_Sidebar />
        <main className="content">
          <UI_ErrorBoundary>
            <Content />
          </UI_ErrorBoundary>
        </main>
      </div>
      <UI_ClosingOverlay />
    </UI_TipTiming>
  );
}
