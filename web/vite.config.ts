/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';
import { NOT_FOUND_TITLE, STATIC_PAGE_PATHS } from './src/app/staticPagePaths.ts';

// Writes one entry page per route next to the root page: the root page's markup with the route
// named on the root element, so the same scripts bind that route's page.
function routePages(): Plugin {
  return {
    name: 'tabulo-route-pages',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const root = bundle['index.html'];
      if (!root || root.type !== 'asset') throw new Error('route pages: the build has no index.html');
      const html = String(root.source);
      if (!html.includes('<div id="root">')) throw new Error('route pages: index.html has no root element');
      for (const path of STATIC_PAGE_PATHS) {
        let page = html.replace('<div id="root">', `<div id="root" data-page="${path}">`);
        if (path === '/404') page = page.replace('</head>', `  <title>${NOT_FOUND_TITLE}</title>\n  </head>`);
        this.emitFile({ type: 'asset', fileName: `${path.slice(1)}/index.html`, source: page });
      }
    },
  };
}

// The factor every wait and time limit of the tests is scaled by: E2E_WAIT_SCALE, which `make test`
// chooses from the machine unless it is set (scripts/wait_scale.py); 1 when the tests run alone.
const waitScale = Math.max(1, Number(process.env.E2E_WAIT_SCALE) || 1);
// Each test file runs in a fresh worker process, which the runner gives a fixed minute to start.
// On a crowded machine fewer workers run at once, so that each starts within it: the processors
// the run may use, divided by the factor (all of them less one on a quiet machine, at least one).
const workers = Math.max(1, Math.min(availableParallelism() - 1, Math.floor(availableParallelism() / waitScale)));

export default defineConfig({
  plugins: [react(), routePages()],
  base: '/',
  // The report PDF embeds DejaVu fonts from the system package (fonts-dejavu-core, fonts-dejavu-extra).
  resolve: { alias: { '@dejavu': '/usr/share/fonts/truetype/dejavu' } },
  server: { port: 3003, strictPort: true },
  build: {
    outDir: process.env.TABULO_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    // Everything is served from memory inside the program: no module preload polyfill, no inline
    // scripts that would need their own hashes.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // The report PDF's chunk carries its embedded fonts (about 2.7 MB); it loads only for a report.
    chunkSizeWarningLimit: 3000,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'scripts/**/*.test.ts'],
    // A test or hook may take 20 s on a machine whose every processor is busy (page interaction
    // tests can take 5 s on a loaded two-core machine), times the machine's factor; the tests'
    // own waits read the factor as `waitScale` (src/testing/waits.ts).
    testTimeout: 20_000 * waitScale,
    hookTimeout: 20_000 * waitScale,
    teardownTimeout: 10_000 * waitScale,
    provide: { waitScale },
    maxWorkers: workers,
  },
});
