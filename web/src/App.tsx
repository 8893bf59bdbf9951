export function App() {
  return <main className="start">Dorv</main>;
}
