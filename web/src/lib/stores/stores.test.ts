import { beforeEach, describe, expect, it } from 'vitest';
import type { DataSet, DatabaseSourceSettings, SqlConnectionFields } from '../model/records';
import { StorageService } from './storageService';
import { SqlConnectionStore } from './connectionStore';
import { DataSetStore } from './dataSetStore';
import { MemoryStorage, quotaExceeded } from '../../testing/memoryStorage';

const NOW = new Date(Date.UTC(2024, 5, 2, 10));
let storage: MemoryStorage;
let client: string | null;

beforeEach(() => {
  storage = new MemoryStorage();
  client = null;
});

const dataSets = () =>
  new DataSetStore(
    new StorageService(() => storage),
    () => NOW,
    () => client,
  );
const stored = (key: string) => storage.getItem(key) ?? '';

const FORM = {
  name: 'FY 2024-25 Data Set',
  periodStart: new Date(2024, 3, 1),
  periodEnd: new Date(2025, 2, 31, 23, 59, 59, 999),
};

const inlineDataSet = {
  id: 'dataset_1',
  name: 'Old',
  periodStart: '2024-04-01T00:00:00.000Z',
  periodEnd: '2025-03-31T22:59:59.999Z',
  financialYear: 2024,
  spansMultipleYears: false,
  dataSources: [
    {
      id: 'ds_1',
      name: 'Warehouse',
      type: 'database',
      isActive: true,
      configuration: {
        dbType: 'postgresql',
        host: 'db',
        password: 'hunter2',
        connectionString: 'postgresql://ann:hunter2@db/x',
      },
      createdAt: '2024-04-02T10:00:00.000Z',
      updatedAt: '2024-04-02T10:00:00.000Z',
    },
  ],
  createdAt: '2024-04-02T10:00:00.000Z',
  updatedAt: '2024-04-02T10:00:00.000Z',
};

const storedGroup = {
  id: 'g',
  name: 'Monthly',
  sourceType: 'database',
  memberSourceIds: ['ds_1'],
  canonicalSchema: [],
  memberMappings: {},
  sourceColumn: { enabled: true, columnName: '__source', labels: {} },
  createdAt: '2024-04-02T10:00:00.000Z',
  updatedAt: '2024-04-02T10:00:00.000Z',
};

describe('data set store: reading', () => {
  it('starts empty without a stored list, and reports a list that does not parse', () => {
    const store = dataSets();
    store.loadDataSets();
    expect(store.getState()).toMatchObject({ allDataSets: [], hasLoaded: true, isLoading: false, error: null });
    storage.setItem('dataSets', '{not json');
    store.loadDataSets();
    expect(store.getState()).toMatchObject({ allDataSets: [], hasLoaded: true });
    // The cause is shown with what failed.
    expect(store.getState().error).toMatch(/^Failed to load data sets: \S/);
  });

  it('turns stored dates back into dates at any depth', () => {
    const withGroup = {
      ...inlineDataSet,
      dataSourceGroups: [
        {
          ...storedGroup,
          memberMappings: { ds_1: { lastAnalyzedAt: '2024-05-01T00:00:00.000Z' } },
          healthSummary: { analyzedAt: '2024-05-02T00:00:00.000Z' },
        },
      ],
    };
    storage.setItem('dataSets', JSON.stringify([withGroup]));
    const store = dataSets();
    store.loadDataSets();
    const ds = store.getState().allDataSets[0];
    expect(ds.periodStart).toEqual(new Date('2024-04-01T00:00:00.000Z'));
    expect(ds.dataSources[0].createdAt).toBeInstanceOf(Date);
    expect(ds.dataSourceGroups![0].memberMappings.ds_1.lastAnalyzedAt).toBeInstanceOf(Date);
    expect(ds.dataSourceGroups![0].healthSummary!.analyzedAt).toBeInstanceOf(Date);
  });

  it('moves stored inline passwords into memory and rewrites storage without them', () => {
    storage.setItem('dataSets', JSON.stringify([inlineDataSet]));
    const store = dataSets();
    store.loadDataSets();
    expect(store.getState().allDataSets[0].dataSources[0].configuration).toMatchObject({
      password: 'hunter2',
      connectionString: 'postgresql://ann:hunter2@db/x',
    });
    expect(stored('dataSets')).not.toContain('hunter2');
    expect(JSON.parse(stored('dataSets'))[0].dataSources[0].configuration).toMatchObject({
      password: '',
      connectionString: 'postgresql://ann@db/x',
    });
    // A later reload (the page regaining focus) keeps the secrets typed during this run.
    store.loadDataSets();
    expect((store.getState().allDataSets[0].dataSources[0].configuration as DatabaseSourceSettings).password).toBe(
      'hunter2',
    );
  });
});

describe('data set store: changes', () => {
  it('creates, copies, changes and deletes, writing every change at once and never a password', () => {
    client = 'Acme';
    storage.setItem('dataSets', JSON.stringify([inlineDataSet]));
    const store = dataSets();
    store.loadDataSets();
    const copy = store.createDataSet({ ...FORM, sourceDataSetId: 'dataset_1' })!;
    expect(copy.clientId).toBe('Acme');
    expect((copy.dataSources[0].configuration as DatabaseSourceSettings).password).toBe('hunter2');
    expect(JSON.parse(stored('dataSets')).map((d: DataSet) => d.id)).toEqual(['dataset_1', copy.id]);
    expect(stored('dataSets')).not.toContain('hunter2');
    expect(
      store.updateDataSourceConfig(copy.id, copy.dataSources[0].id, { password: 'typed-again', host: 'db2' }),
    ).toBe(true);
    expect(stored('dataSets')).not.toContain('typed-again');
    expect(JSON.parse(stored('dataSets'))[1].dataSources[0].configuration.host).toBe('db2');
    expect(store.updateDataSet('missing', { name: 'x' })).toBe(false);
    expect(store.getState().error).toBe('Failed to update data set: Data set missing not found');
    expect(store.deleteDataSet(copy.id)).toBe(true);
    expect(JSON.parse(stored('dataSets'))).toHaveLength(1);
  });

  it('keeps a stored group that cannot be read through later changes, apart from the groups it changes', () => {
    const broken = { ...storedGroup, id: 'g_broken', sourceColumn: undefined };
    storage.setItem('dataSets', JSON.stringify([{ ...inlineDataSet, dataSourceGroups: [broken, storedGroup] }]));
    const store = dataSets();
    store.loadDataSets();
    const [ds] = store.getState().allDataSets;
    expect(ds.dataSourceGroups!.map((g) => g.id)).toEqual(['g']);
    expect(ds.unreadableGroups!.map((u) => u.problem)).toEqual(['it has no "sourceColumn"']);
    expect(store.updateGroup(ds.id, 'g', { name: 'Renamed' })).toBe(true);
    expect(store.removeDataSourceFromSet(ds.id, 'ds_1')).toBe(true);
    const written = JSON.parse(stored('dataSets'))[0];
    expect(written.dataSourceGroups.map((g: { id: string; name: string }) => [g.id, g.name])).toEqual([
      ['g', 'Renamed'],
      ['g_broken', 'Monthly'],
    ]);
    expect(written.dataSourceGroups[1]).toEqual(broken);
    expect(written).not.toHaveProperty('unreadableGroups');
  });

  it('keeps the selected data set current and forgets it once deleted', () => {
    const store = dataSets();
    store.loadDataSets();
    const ds = store.createDataSet(FORM)!;
    store.selectDataSet(ds);
    store.updateDataSet(ds.id, { name: 'Renamed' });
    expect(store.selectedDataSet?.name).toBe('Renamed');
    store.deleteDataSet(ds.id);
    expect(store.selectedDataSet).toBeNull();
  });

  it.each([
    ['full storage', () => (storage.failWrites = quotaExceeded()), 'QuotaExceededError'],
    ['no storage', () => null, 'local storage is not available'],
  ])(
    'reports a write that fails on %s, keeps the change, and clears the error once a write succeeds',
    (_case, breakIt, reason) => {
      let available = true;
      const store = new DataSetStore(
        new StorageService(() => (available ? storage : null)),
        () => NOW,
        () => null,
      );
      store.loadDataSets();
      if (breakIt() === null) available = false;
      const ds = store.createDataSet(FORM);
      expect(ds).not.toBeNull();
      expect(store.getState()).toMatchObject({ error: 'Failed to save data sets' });
      expect(store.getState().saveFailure).toContain(reason);
      expect(store.getState().allDataSets).toHaveLength(1);
      // Reading storage again would lose the unsaved data set: the store keeps it.
      store.loadDataSets();
      expect(store.getState().allDataSets).toHaveLength(1);
      storage.failWrites = null;
      available = true;
      store.updateDataSet(ds!.id, { name: 'Saved now' });
      expect(store.getState()).toMatchObject({ error: null, saveFailure: null });
      expect(JSON.parse(stored('dataSets'))[0].name).toBe('Saved now');
    },
  );
});

const CONNECTION: SqlConnectionFields = {
  name: 'Warehouse',
  dbType: 'postgresql',
  host: '127.0.0.1',
  port: 5432,
  database: 'records',
  username: 'ann',
  password: 'hunter2',
  useConnectionString: false,
  connectionTimeout: 30,
  auth_method: 'sql',
  connection_method: 'tcp',
  lastTestedAt: NOW,
  lastTestSuccess: true,
};

describe('connection store', () => {
  const connections = () => new SqlConnectionStore(new StorageService(() => storage), () => NOW);

  it('keeps passwords in memory only, also across a reload', () => {
    const store = connections();
    store.loadConnections();
    const c = store.createConnection({
      ...CONNECTION,
      useConnectionString: true,
      connectionString: 'host=db password=hunter2',
    })!;
    expect(c.id).toMatch(/^sqlconn_/);
    expect(stored('sqlConnections')).not.toContain('hunter2');
    const saved = JSON.parse(stored('sqlConnections'))[0];
    expect(saved).toMatchObject({
      password: '',
      connectionString: 'host=db',
      lastTestedAt: NOW.toISOString(),
      lastTestSuccess: true,
    });
    store.loadConnections();
    expect(store.getConnectionById(c.id)).toMatchObject({
      password: 'hunter2',
      connectionString: 'host=db password=hunter2',
    });
    expect(store.getConnectionById(c.id)!.lastTestedAt).toEqual(NOW);
    // A fresh start of the program has no memory: the user types the password again.
    const restarted = connections();
    restarted.loadConnections();
    expect(restarted.getConnectionById(c.id)!.password).toBe('');
  });

  it('scrubs a password found in storage, keeping it for this run', () => {
    storage.setItem(
      'sqlConnections',
      JSON.stringify([{ ...CONNECTION, id: 'sqlconn_1', createdAt: '', updatedAt: '2024-01-01T00:00:00.000Z' }]),
    );
    const store = connections();
    store.loadConnections();
    expect(store.getState().connections[0]).toMatchObject({ password: 'hunter2', createdAt: '' });
    expect(stored('sqlConnections')).not.toContain('hunter2');
  });

  it('updates (an empty password keeps the remembered one), replaces and deletes', () => {
    const store = connections();
    store.loadConnections();
    const c = store.createConnection(CONNECTION)!;
    expect(store.updateConnection(c.id, { name: 'Renamed', password: '' })).toBe(true);
    expect(store.getConnectionById(c.id)).toMatchObject({ name: 'Renamed', password: 'hunter2', createdAt: NOW });
    store.replaceConnections([{ ...c, id: 'sqlconn_other', password: 'other-pw' }]);
    expect(store.getState().connections.map((x) => [x.id, x.password])).toEqual([['sqlconn_other', 'other-pw']]);
    expect(stored('sqlConnections')).not.toContain('other-pw');
    expect(store.deleteConnection('sqlconn_other')).toBe(true);
    expect(store.deleteConnection('sqlconn_other')).toBe(false);
    expect(store.getState().error).toBe('Failed to delete SQL connection: SQL connection sqlconn_other not found');
  });

  it('reports a failed write and keeps the connection', () => {
    const store = connections();
    store.loadConnections();
    storage.failWrites = quotaExceeded();
    expect(store.createConnection(CONNECTION)).not.toBeNull();
    expect(store.getState()).toMatchObject({ error: 'Failed to save SQL connections' });
    expect(store.getState().connections).toHaveLength(1);
  });
});
