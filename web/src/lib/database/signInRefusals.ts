// The sign-ins a database server refused this run, each by its key (`connectionSignInKey`,
// `sourceSignInKey`) with what the server said, in words: wherever such a source is used the page
// asks for the password again, in place, until one works. Kept in memory only; any page.

import { useSyncExternalStore } from 'react';

class SignInRefusals {
  private refusals: ReadonlyMap<string, string> = new Map();
  private readonly listeners = new Set<() => void>();

  readonly get = (): ReadonlyMap<string, string> => this.refusals;

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  refuse(key: string, words: string) {
    if (this.refusals.get(key) === words) return;
    this.refusals = new Map(this.refusals).set(key, words);
    this.listeners.forEach((l) => l());
  }

  // A password that works (or is given anew) ends the refusal.
  clear(key: string) {
    if (!this.refusals.has(key)) return;
    const next = new Map(this.refusals);
    next.delete(key);
    this.refusals = next;
    this.listeners.forEach((l) => l());
  }
}

export const signInRefusals = new SignInRefusals();

export const useSignInRefusals = () => useSyncExternalStore(signInRefusals.subscribe, signInRefusals.get);
