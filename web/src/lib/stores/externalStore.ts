// The part every store shares: its state, replaced whole on each change, and the listeners that
// React's external-store hook subscribes, and the way a store words a failure. Page thread only.

import { messageOf } from '../errors';

// A store's failure as pages show it: what failed, then why.
export const failed = (what: string, cause: unknown) => `${what}: ${messageOf(cause)}`;

// Whether `error` is a failure `failed` worded for `what` (or `what` alone).
export const isFailureOf = (what: string, error: string | null) =>
  error === what || (error?.startsWith(`${what}: `) ?? false);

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
