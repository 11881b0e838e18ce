import { render } from "preact";

function App() {
  return (
    <main>
      <p>Isoquad</p>
    </main>
  );
}

document.title = "Isoquad - Milestone 0";
const root = document.getElementById("app");
if (root) render(<App />, root);
