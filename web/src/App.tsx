import { useEffect, useState } from 'react';
import { getVersion } from './lib/desktop/core';
import { isDesktopShell } from './lib/desktop/bridge';

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    if (!isDesktopShell()) {
      setProblem('This page runs inside the Tabulo desktop program.');
      return;
    }
    getVersion().then(setVersion, (e) => setProblem(String(e)));
  }, []);

  return (
    <main className="app-shell">
      <header className="app-header">
        <img src="/favicon.svg" alt="" width={32} height={32} />
        <h1>Kestrow Vantel Tabulo</h1>
      </header>
      <section className="app-status">
        {version && (
          <p id="app-version" data-version={version}>
            Version {version}
          </p>
        )}
        {problem && <p className="app-problem">{problem}</p>}
        {!version && !problem && <p>Connecting to the program…</p>}
      </section>
    </main>
  );
}
