// Work that blocks the page (a report's PDF, a save that renders a large page again) starts only
// once the page has painted what is on it now, so that "Saving..." or "Making report…" shows at
// once: a frame, then the task after it. Pure timing; no React.

export function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

export const nextPaint = (): Promise<void> => new Promise((resolve) => afterPaint(resolve));
