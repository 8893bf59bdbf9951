import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { expect, test, vi } from "vitest";
import { Com_Unreachable } from "../lib/unreachable";
import { UI_ErrorBoundary } from "./ErrorBoundary";

(
  globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
).IS_REACT_ACT_ENVIRONMENT = true;

let failing = true;
let setPage: (page: string) => void = () => {};

function Row() {
  if (failing) Com_Unreachable("robot");
  return <div className="row">drawn</div>;
}

// A page outside the boundary, like the sidebar, that keeps working while the boundary shows.
function Frame() {
  const [page, set] = useState("overview");
  setPage = set;
  return (
    <>
      <span className="nav">{page}</span>
      <UI_ErrorBoundary>
        <Row />
      </UI_ErrorBoundary>
    </>
  );
}

test("a drawing failure shows the alert; only Draw Again draws the content again", async () => {
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  const host = document.createElement("div");
  await act(async () => createRoot(host).render(<Frame />));
  const alert = () => host.querySelector(".alert-message")?.textContent;
  expect(alert()).toBe(
    "Dorv is still steering in the background. Try drawing the screen again. (Com_Unreachable: robot)",
  );
  expect(quiet).toHaveBeenCalledWith(
    "UI_ErrorBoundary",
    expect.any(Error),
    expect.any(String),
  );

  failing = false;
  await act(async () => setPage("rules"));
  expect(host.querySelector(".nav")?.textContent).toBe("rules");
  expect(alert()).toBeDefined();

  await act(async () =>
    host.querySelector<HTMLButtonElement>(".alert-action")!.click(),
  );
  expect(host.querySelector(".row")?.textContent).toBe("drawn");
  quiet.mockRestore();
});
