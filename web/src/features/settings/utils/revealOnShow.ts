// Scrolls an outcome that appears below the fold of the panel into view (a ref callback).
export function revealOnShow(el: HTMLElement | null): void {
  el?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
}
