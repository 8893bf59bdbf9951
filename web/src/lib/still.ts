// The root carries the class "still" while the window has no focus: the look pauses its
// animations and drops transitions. A focus event that comes before the answer of the focus
// query decides; the late answer is then ignored.
import { UI_Window } from "./channel";

function applyFocus(focused: boolean): void {
  document.documentElement.classList.toggle("still", !focused);
}

export function UI_Still(): void {
  let eventCame = false;
  UI_Window.onFocusChanged((focused) => {
    eventCame = true;
    applyFocus(focused);
  }).catch(() => undefined);
  UI_Window.isFocused()
    .then((focused) => {
      if (!eventCame) applyFocus(focused);
    })
    .catch(() => undefined);
}
