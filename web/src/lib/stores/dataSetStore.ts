// The one store of the data sets (local storage key "dataSets"), shared by every page: it reads
// the list once when first used and again on request, applies each change to the current list and
// writes the whole list back at once. Runs on the page's one thread.
//
// Secrets: the list in memory keeps inline database passwords; the stored text never does. A
// failed write keeps the change in memory and sets `error`, which pages show until a later write
// succeeds; a reload from storage keeps such unsaved changes instead of discarding them.

import { getSelectedClient } from '../session/session';
import { messageOf } from '../errors';
import { logger } from '../telemetry/logger';
import {
  addGroup,
  addMembers,
  addSourcesToGroup,
  buildDataSet,
  buildGroup,
  changeDataSet,
  changeGroup,
  removeMember,
  removeSource,
  type GroupSeed,
  type NewDataSetForm,
  type NewGroupFields,
} from '../model/dataSetOps';
import type { DataSet, DataSource, DataSourceConfiguration, DataSourceGroup, MemberMapping } from '../model/records';
import { restoreSecrets, secretsOf } from '../model/secrets';
import { parseDataSets, storedDataSets, unreadableGroupText } from '../model/storedJson';
import { StorageService, storageService } from './storageService';
import { ExternalStore, failed, isFailureOf } from './externalStore';

const DATA_SETS_KEY = 'dataSets';
const SAVE_FAILED = 'Failed to save data sets';

export interface DataSetStoreState {
  allDataSets: DataSet[];
  selectedId: string | null;
  isLoading: boolean;
  hasLoaded: boolean;
  error: string | null;
  // Why the last write failed (shown under `error`); null once a write succeeds.
  saveFailure: string | null;
}

const INITIAL: DataSetStoreState = {
  allDataSets: [],
  selectedId: null,
  isLoading: false,
  hasLoaded: false,
  error: null,
  saveFailure: null,
};

export class DataSetStore extends ExternalStore<DataSetStoreState> {
  constructor(
    private readonly storage: StorageService = storageService,
    private readonly clock: () => Date = () => new Date(),
    private readonly selectedClient: () => string | null = getSelectedClient,
  ) {
    super(INITIAL);
  }

  ensureLoaded() {
    if (!this.state.hasLoaded && !this.state.isLoading) this.loadDataSets();
  }

  get selectedDataSet(): DataSet | null {
    return this.state.allDataSets.find((d) => d.id === this.state.selectedId) ?? null;
  }

  // ---- reading ----
  loadDataSets() {
    if (this.state.saveFailure) {
      // The list in memory holds changes storage does not have: reading would lose them.
      logger.warn('Kept unsaved data set changes instead of reloading from storage');
      return;
    }
    this.set({ isLoading: true });
    try {
      const text = this.storage.getItem(DATA_SETS_KEY);
      const read = text === null ? [] : parseDataSets(text);
      const list = this.withRememberedSecrets(read);
      logger.debug('Loaded DataSets from storage', { count: list.length });
      for (const ds of list)
        for (const group of ds.unreadableGroups ?? [])
          logger.warn('Kept a stored data source group that cannot be read', unreadableGroupText(group));
      let error: string | null = null;
      const { stored, changed } = storedDataSets(read);
      if (changed) {
        try {
          this.storage.setItem(DATA_SETS_KEY, JSON.stringify(stored));
          logger.info('Scrubbed persisted inline database passwords from storage');
        } catch (e) {
          logger.error('Failed to save data sets to storage', e);
          error = failed(SAVE_FAILED, e);
        }
      }
      list.forEach((ds, i) =>
        ds.dataSources.forEach((src, j) => {
          const columns = src.configuration?.importConfiguration?.columns;
          const head = `Dataset ${i}, DataSource ${j} (${src.name}): `;
          logger.debug(
            src.configuration?.importConfiguration
              ? `${head}Import config has ${columns?.length ?? 0} columns`
              : `${head}No import configuration found`,
          );
        }),
      );
      this.set({ allDataSets: list, isLoading: false, hasLoaded: true, error });
    } catch (error) {
      logger.error('Failed to load data sets from storage', error);
      this.set({
        allDataSets: [],
        isLoading: false,
        hasLoaded: true,
        error: failed('Failed to load data sets', error),
      });
    }
  }

  // Inline secrets the list in memory holds (typed during this run) survive a reload.
  private withRememberedSecrets(read: DataSet[]): DataSet[] {
    const memory = new Map<string, ReturnType<typeof secretsOf>>();
    for (const ds of this.state.allDataSets)
      for (const src of ds.dataSources) {
        const secrets = src.type === 'database' ? secretsOf(src.configuration) : undefined;
        if (secrets) memory.set(`${ds.id}/${src.id}`, secrets);
      }
    if (memory.size === 0) return read;
    return read.map((ds) => ({
      ...ds,
      dataSources: ds.dataSources.map((src) => {
        const remembered = memory.get(`${ds.id}/${src.id}`);
        return remembered && src.type === 'database'
          ? { ...src, configuration: restoreSecrets(src.configuration, remembered) }
          : src;
      }),
    }));
  }

  // ---- writing ----
  private commit(next: DataSet[], extra: Partial<DataSetStoreState> = {}) {
    try {
      this.storage.setItem(DATA_SETS_KEY, JSON.stringify(storedDataSets(next).stored));
      const cleared = isFailureOf(SAVE_FAILED, this.state.error) ? { error: null } : {};
      this.set({ allDataSets: next, saveFailure: null, ...cleared, ...extra });
    } catch (error) {
      logger.error('Failed to save data sets to storage', error);
      this.set({ allDataSets: next, ...extra, error: SAVE_FAILED, saveFailure: messageOf(error) });
    }
  }

  // Applies `change` to one data set; false (with `failure` as the error) when it is not there
  // or the change throws.
  private mutate(id: string, change: (ds: DataSet, now: Date) => DataSet, failure: string, logLine?: string): boolean {
    try {
      const list = this.state.allDataSets;
      const at = list.findIndex((d) => d.id === id);
      if (at < 0) throw new Error(`Data set ${id} not found`);
      const next = [...list];
      next[at] = change(list[at], this.clock());
      this.commit(next);
      return true;
    } catch (error) {
      if (logLine) logger.error(logLine, error);
      else logger.error(failure, error);
      this.set({ error: failed(failure, error) });
      return false;
    }
  }

  // ---- data sets ----
  createDataSet(form: NewDataSetForm): DataSet | null {
    this.set({ isLoading: true, error: null });
    try {
      const { dataSet, copied } = buildDataSet(this.state.allDataSets, form, this.selectedClient(), this.clock());
      if (copied) {
        logger.info(`Copied ${copied.sources} data sources from dataset ${copied.fromId}`);
        if (copied.groups > 0)
          logger.info(`Copied ${copied.groups} data source group(s) from dataset ${copied.fromId}`);
      }
      this.commit([...this.state.allDataSets, dataSet], { isLoading: false });
      return dataSet;
    } catch (error) {
      logger.error('Failed to create data set', error);
      this.set({ isLoading: false, error: failed('Failed to create data set', error) });
      return null;
    }
  }

  updateDataSet(id: string, fields: Partial<DataSet>): boolean {
    return this.mutate(
      id,
      (ds, now) => changeDataSet(ds, fields, now),
      'Failed to update data set',
      'Failed to update data set:',
    );
  }

  deleteDataSet(id: string): boolean {
    try {
      if (!this.state.allDataSets.some((d) => d.id === id)) throw new Error(`Data set ${id} not found`);
      this.commit(this.state.allDataSets.filter((d) => d.id !== id));
      return true;
    } catch (error) {
      logger.error('Failed to delete data set:', error);
      this.set({ error: failed('Failed to delete data set', error) });
      return false;
    }
  }

  importDataSets(change: (all: DataSet[]) => DataSet[]) {
    this.commit(change(this.state.allDataSets));
  }

  selectDataSet(ds: DataSet | null) {
    if ((ds?.id ?? null) !== this.state.selectedId) this.set({ selectedId: ds?.id ?? null });
  }

  // ---- sources ----
  addDataSourceToSet(id: string, source: DataSource): boolean {
    return this.addMultipleDataSourcesToSet(id, [source], 'Failed to add data source');
  }

  addMultipleDataSourcesToSet(id: string, sources: DataSource[], failure = 'Failed to add data sources'): boolean {
    return this.mutate(
      id,
      (ds, now) => changeDataSet(ds, { dataSources: [...ds.dataSources, ...sources] }, now),
      failure,
    );
  }

  updateDataSourceConfig(id: string, sourceId: string, config: Partial<DataSourceConfiguration>): boolean {
    return this.mutate(
      id,
      (ds, now) => {
        if (!ds.dataSources.some((s) => s.id === sourceId)) throw new Error(`Data source ${sourceId} not found`);
        const dataSources = ds.dataSources.map((s) =>
          s.id === sourceId ? { ...s, configuration: { ...s.configuration, ...config }, updatedAt: now } : s,
        );
        return changeDataSet(ds, { dataSources }, now);
      },
      'Failed to update data source configuration',
      'Failed to update data source configuration:',
    );
  }

  removeDataSourceFromSet(id: string, sourceId: string): boolean {
    return this.mutate(id, (ds, now) => removeSource(ds, sourceId, now), 'Failed to remove data source');
  }

  // ---- groups ----
  createGroup(id: string, fields: NewGroupFields): DataSourceGroup | null {
    return this.createGroupWith(id, fields, [], 'Failed to create data source group:');
  }

  createGroupFromNewSources(id: string, fields: NewGroupFields, sources: DataSource[]): DataSourceGroup | null {
    return this.createGroupWith(id, fields, sources, 'Failed to create data source group from files:');
  }

  private createGroupWith(id: string, fields: NewGroupFields, sources: DataSource[], logLine: string) {
    const group = buildGroup(fields, this.clock());
    const ok = this.mutate(
      id,
      (ds, now) => addGroup(ds, group, sources, now),
      'Failed to create data source group',
      logLine,
    );
    return ok ? group : null;
  }

  updateGroup(id: string, groupId: string, fields: Partial<DataSourceGroup>): boolean {
    return this.mutate(
      id,
      (ds, now) => changeGroup(ds, groupId, (g) => ({ ...g, ...fields }), now),
      'Failed to update data source group',
    );
  }

  deleteGroup(id: string, groupId: string): boolean {
    return this.mutate(
      id,
      (ds, now) =>
        changeDataSet(ds, { dataSourceGroups: (ds.dataSourceGroups ?? []).filter((g) => g.id !== groupId) }, now),
      'Failed to delete data source group',
    );
  }

  addMembersToGroup(id: string, groupId: string, sourceIds: string[]): boolean {
    return this.mutate(id, (ds, now) => addMembers(ds, groupId, sourceIds, now), 'Failed to add members to group');
  }

  removeMemberFromGroup(id: string, groupId: string, sourceId: string): boolean {
    return this.mutate(id, (ds, now) => removeMember(ds, groupId, sourceId, now), 'Failed to remove member from group');
  }

  addDataSourceToGroup(id: string, source: DataSource, groupId: string): boolean {
    return this.mutate(
      id,
      (ds, now) => addSourcesToGroup(ds, [source], groupId, {}, undefined, now),
      'Failed to add data source to group',
      'Failed to add data source to group:',
    );
  }

  addMultipleDataSourcesToGroup(
    id: string,
    sources: DataSource[],
    groupId: string,
    mappings: Record<string, MemberMapping>,
    seed?: GroupSeed,
  ): boolean {
    return this.mutate(
      id,
      (ds, now) => addSourcesToGroup(ds, sources, groupId, mappings, seed, now),
      'Failed to add data sources to group',
      'Failed to add data sources to group:',
    );
  }
}

export const dataSetStore = new DataSetStore();
