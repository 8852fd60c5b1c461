// The one way the data set and connection stores reach local storage. Reads never fail (a failure
// reads as absent); a write that cannot be made, because storage is full, refuses access or is
// missing altogether, fails with "Storage operation failed: " and the reason, so the caller can
// say that nothing was saved.

import { logger } from '../telemetry/logger';

function browserStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

const reason = (e: unknown) => (e instanceof Error ? `${e.name}: ${e.message}` : String(e));

export class StorageService {
  constructor(private readonly storage: () => Storage | null = browserStorage) {}

  getItem(key: string): string | null {
    const s = this.storage();
    if (!s) return null;
    try {
      return s.getItem(key);
    } catch (error) {
      logger.error('Failed to get item from localStorage', { key }, error);
      return null;
    }
  }

  setItem(key: string, value: string): void {
    const s = this.storage();
    if (!s) {
      logger.warn('localStorage not available, data will not persist');
      throw new Error('Storage operation failed: local storage is not available');
    }
    try {
      s.setItem(key, value);
    } catch (error) {
      logger.error('Failed to set item in localStorage', { key }, error);
      throw new Error('Storage operation failed: ' + reason(error));
    }
  }

  removeItem(key: string): void {
    try {
      this.storage()?.removeItem(key);
    } catch (error) {
      logger.error('Failed to remove item from localStorage', { key }, error);
    }
  }

  clear(): void {
    try {
      this.storage()?.clear();
    } catch (error) {
      logger.error('Failed to clear localStorage', error);
    }
  }
}

export const storageService = new StorageService();
