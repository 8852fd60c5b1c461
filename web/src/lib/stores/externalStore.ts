// The part every store shares: its state, replaced whole on each change, and the listeners that
// React's external-store hook subscribes. Page thread only.

export class ExternalStore<S> {
  private listeners = new Set<() => void>();

  constructor(protected state: S) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getState = () => this.state;

  protected set(patch: Partial<S>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }
}
