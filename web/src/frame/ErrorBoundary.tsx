import { Component, type ErrorInfo, type ReactNode } from "react";
import { UI_ErrorText } from "../lib/store";
import { UI_Texts } from "../lib/texts";
import { UI_Alert } from "../ui/Alert";

type state_t = { error: unknown };

// Catches a drawing failure of the content; the title bar and the sidebar lie outside it, so the
// window stays usable. "Draw Again" forgets the error and draws the content again.
export class UI_ErrorBoundary extends Component<
  { children: ReactNode },
  state_t
> {
  state: state_t = { error: null };

  static getDerivedStateFromError(error: unknown): state_t {
    return { error: error ?? new Error() };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("UI_ErrorBoundary", error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const { chrome } = UI_Texts;
    return (
      <div className="center">
        <UI_Alert
          title={chrome.crashTitle}
          message={`${chrome.crash} (${UI_ErrorText(this.state.error)})`}
          action={chrome.crashRetry}
          onAction={() => this.setState({ error: null })}
        />
      </div>
    );
  }
}
