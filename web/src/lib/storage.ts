// The page's local and session storage, read and written without ever throwing: storage that is
// missing or refuses access reads as absent and ignores writes. Callers that must say why a read
// failed pass `onError`.

type Area = 'local' | 'session';

function area(which: Area): Storage | null {
  try {
    if (typeof window === 'undefined') return null;
    return which === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readItem(which: Area, key: string, onError?: (e: unknown) => void): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch (e) {
    onError?.(e);
    return null;
  }
}

export function writeItem(which: Area, key: string, value: string, onError?: (e: unknown) => void): void {
  try {
    area(which)?.setItem(key, value);
  } catch (e) {
    onError?.(e);
  }
}

export function removeItem(which: Area, key: string, onError?: (e: unknown) => void): void {
  try {
    area(which)?.removeItem(key);
  } catch (e) {
    onError?.(e);
  }
}
