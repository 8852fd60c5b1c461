// The one store of saved SQL connections (local storage key "sqlConnections"), shared by every
// page. Passwords (and connection strings' passwords) are remembered in memory, by connection, for
// the run of the program and stored as the empty text. Runs on the page's one thread.

import { messageOf } from '../errors';
import { logger } from '../telemetry/logger';
import { newConnectionId } from '../model/ids';
import type { SqlConnection, SqlConnectionFields } from '../model/records';
import { restoreSecrets, secretsOf } from '../model/secrets';
import { parseConnections, storedConnections } from '../model/storedJson';
import { StorageService, storageService } from './storageService';
import { ExternalStore, failed, isFailureOf } from './externalStore';

const CONNECTIONS_KEY = 'sqlConnections';
const SAVE_FAILED = 'Failed to save SQL connections';

export interface ConnectionStoreState {
  connections: SqlConnection[];
  isLoading: boolean;
  hasLoaded: boolean;
  error: string | null;
  saveFailure: string | null;
}

type Secrets = NonNullable<ReturnType<typeof secretsOf>>;

export class SqlConnectionStore extends ExternalStore<ConnectionStoreState> {
  // Connection id → the secrets typed during this run.
  private readonly memory = new Map<string, Secrets>();

  constructor(
    private readonly storage: StorageService = storageService,
    private readonly clock: () => Date = () => new Date(),
  ) {
    super({ connections: [], isLoading: false, hasLoaded: false, error: null, saveFailure: null });
  }

  ensureLoaded() {
    if (!this.state.hasLoaded && !this.state.isLoading) this.loadConnections();
  }

  private remember(c: { id: string; password?: string; connectionString?: string }) {
    const secrets = secretsOf(c);
    if (!secrets) return;
    this.memory.set(c.id, { ...this.memory.get(c.id), ...secrets });
  }

  loadConnections() {
    if (this.state.saveFailure) {
      logger.warn('Kept unsaved SQL connection changes instead of reloading from storage');
      return;
    }
    this.set({ isLoading: true });
    try {
      const text = this.storage.getItem(CONNECTIONS_KEY);
      const read = text === null ? [] : parseConnections(text);
      // Secrets found in storage are kept in memory before they are removed from it.
      read.forEach((c) => this.remember(c));
      const connections = read.map((c) => restoreSecrets(c, this.memory.get(c.id)));
      logger.debug('Loaded SQL connections from storage', { count: connections.length });
      let error: string | null = null;
      const { stored, changed } = storedConnections(read);
      if (changed) {
        try {
          this.storage.setItem(CONNECTIONS_KEY, JSON.stringify(stored));
          logger.info('Scrubbed persisted SQL connection passwords from storage');
        } catch (e) {
          logger.error('Failed to save SQL connections to storage', e);
          error = failed(SAVE_FAILED, e);
        }
      }
      this.set({ connections, isLoading: false, hasLoaded: true, error });
    } catch (error) {
      logger.error('Failed to load SQL connections from storage', error);
      this.set({
        connections: [],
        isLoading: false,
        hasLoaded: true,
        error: failed('Failed to load SQL connections', error),
      });
    }
  }

  private commit(next: SqlConnection[]) {
    const connections = next.map((c) => restoreSecrets(c, this.memory.get(c.id)));
    try {
      this.storage.setItem(CONNECTIONS_KEY, JSON.stringify(storedConnections(connections).stored));
      logger.info('Saved SQL connections to storage', { count: connections.length });
      const cleared = isFailureOf(SAVE_FAILED, this.state.error) ? { error: null } : {};
      this.set({ connections, saveFailure: null, ...cleared });
    } catch (error) {
      logger.error('Failed to save SQL connections to storage', error);
      this.set({ connections, error: SAVE_FAILED, saveFailure: messageOf(error) });
    }
  }

  createConnection(fields: SqlConnectionFields): SqlConnection | null {
    try {
      const now = this.clock();
      const taken = (id: string) => this.state.connections.some((c) => c.id === id);
      let id = newConnectionId(now);
      while (taken(id)) id = newConnectionId(now);
      const connection: SqlConnection = { ...fields, id, createdAt: now, updatedAt: now };
      this.remember(connection);
      this.commit([...this.state.connections, connection]);
      logger.info('Created SQL connection', { id, name: connection.name });
      return this.state.connections.find((c) => c.id === id) ?? connection;
    } catch (error) {
      logger.error('Failed to create SQL connection', error);
      this.set({ error: failed('Failed to create SQL connection', error) });
      return null;
    }
  }

  updateConnection(id: string, fields: Partial<SqlConnectionFields>): boolean {
    try {
      if (!this.state.connections.some((c) => c.id === id)) throw new Error(`SQL connection ${id} not found`);
      this.remember({ id, password: fields.password, connectionString: fields.connectionString });
      const now = this.clock();
      this.commit(
        this.state.connections.map((c) =>
          c.id === id ? { ...c, ...fields, id, createdAt: c.createdAt, updatedAt: now } : c,
        ),
      );
      return true;
    } catch (error) {
      logger.error('Failed to update SQL connection', error);
      this.set({ error: failed('Failed to update SQL connection', error) });
      return false;
    }
  }

  deleteConnection(id: string): boolean {
    try {
      if (!this.state.connections.some((c) => c.id === id)) throw new Error(`SQL connection ${id} not found`);
      this.memory.delete(id);
      this.commit(this.state.connections.filter((c) => c.id !== id));
      return true;
    } catch (error) {
      logger.error('Failed to delete SQL connection', error);
      this.set({ error: failed('Failed to delete SQL connection', error) });
      return false;
    }
  }

  getConnectionById(id: string): SqlConnection | null {
    return this.state.connections.find((c) => c.id === id) ?? null;
  }

  // `forget`: connections whose remembered secrets go too (they now point at another server).
  replaceConnections(list: SqlConnection[], forget: string[] = []) {
    forget.forEach((id) => this.memory.delete(id));
    list.forEach((c) => this.remember(c));
    this.commit(list);
  }
}

export const connectionStore = new SqlConnectionStore();
