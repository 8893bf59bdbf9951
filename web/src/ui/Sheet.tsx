import { Dialog, VisuallyHidden } from "radix-ui";
import { useRef, type ReactNode } from "react";

type props_t = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  busy?: boolean;
  title: string;
  description?: string;
  children: ReactNode;
};

// The modal sheet of the rule editor. While its owner is busy, requests to close are ignored.
// Focus goes to the first text field when it opens and back where it was when it closes; the
// sheet stays drawn until its closing animation has ended.
export function UI_Sheet({
  open,
  onOpenChange,
  busy,
  title,
  description,
  children,
}: props_t) {
  const sheet = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLElement | null>(null);
  const request = (next: boolean) => {
    if (next || !busy) onOpenChange(next);
  };
  const focusFirst = (e: Event) => {
    const root = sheet.current;
    if (!root) return;
    if (document.activeElement instanceof HTMLElement)
      opener.current = document.activeElement;
    e.preventDefault();
    const field =
      root.querySelector<HTMLElement>('input:not([type="checkbox"])') ??
      root.querySelector<HTMLElement>("textarea") ??
      root;
    field.focus();
  };
  // Without a trigger of the dialog's own, it would give the focus to the page's body.
  const focusOpener = (e: Event) => {
    const back = opener.current;
    opener.current = null;
    if (!back?.isConnected) return;
    e.preventDefault();
    back.focus();
  };
  return (
    <Dialog.Root open={open} onOpenChange={request}>
      <Dialog.Portal>
        <Dialog.Overlay className="sheet-overlay" />
        <Dialog.Content
          ref={sheet}
          className="sheet"
          tabIndex={-1}
          onOpenAutoFocus={focusFirst}
          onCloseAutoFocus={focusOpener}
        >
          <Dialog.Title className="sheet-title">{title}</Dialog.Title>
          {description ? (
            <Dialog.Description className="sheet-desc">
              {description}
            </Dialog.Description>
          ) : (
            <VisuallyHidden.Root asChild>
              <Dialog.Description>{title}</Dialog.Description>
            </VisuallyHidden.Root>
          )}
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
