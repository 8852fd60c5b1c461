/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
  server: { port: 3003, strictPort: true },
  build: {
    outDir: process.env.TABULO_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    // Everything is served from memory inside the program: no module preload polyfill, no inline
    // scripts that would need their own hashes.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
