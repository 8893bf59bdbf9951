// The last branch of every choice over an enumeration value or a page key: a value no branch
// handles is a fault, and while drawing the error boundary shows it.
export function Com_Unreachable(value: unknown): never {
  throw new Error("Com_Unreachable: " + String(value));
}
