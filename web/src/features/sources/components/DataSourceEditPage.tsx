// The page on which one data source of a data set is created or edited: the type choice for a new
// source, the CSV, Excel or database editor, or the database wizard; saving writes the source
// into the data set held by the store. Back asks first when the editor holds unsaved changes.

import Check from '@mui/icons-material/Check';
import DnsOutlined from '@mui/icons-material/DnsOutlined';
import GridOnOutlined from '@mui/icons-material/GridOnOutlined';
import TableChartOutlined from '@mui/icons-material/TableChartOutlined';
import { Alert, AlertTitle, Button, Card, CardActionArea, CircularProgress, Grid, Paper, Stack, Typography } from '@mui/material';
import { useEffect, useState, type ReactNode } from 'react';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { NotFoundPanel } from '../../../components/NotFoundPanel';
import { PageFrame } from '../../../components/PageFrame';
import { PageHeading } from '../../../components/PageHeading';
import { logger } from '../../../lib/telemetry/logger';
import { newSourceId } from '../../../lib/model/ids';
import type { DataSource, DataSourceType } from '../../../lib/model/records';
import { datasetRoute, datasourceRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { ClientBadge } from '../../../components/ClientBadge';
import { CsvDataSourceEditor } from './CsvDataSourceEditor';
import { DatabaseDataSourceEditor } from './DatabaseDataSourceEditor';
import { DatabaseSourceWizard } from './DatabaseSourceWizard';
import { ExcelDataSourceEditor } from './ExcelDataSourceEditor';

const newSource = (type: DataSourceType | string): DataSource => {
  const now = new Date();
  return { id: '', name: '', type: type as DataSourceType, configuration: {}, isActive: true, createdAt: now, updatedAt: now };
};

const TYPES = [
  { type: 'csv', title: 'CSV File', text: 'Import data from comma-separated values files (.csv)', icon: <TableChartOutlined /> },
  { type: 'excel', title: 'Excel File', text: 'Import data from Excel spreadsheets (.xlsx, .xls)', icon: <GridOnOutlined /> },
  { type: 'database', title: 'Database', text: 'Connect to SQL databases (PostgreSQL, MySQL, SQL Server)', icon: <DnsOutlined /> },
];

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function DataSourceEditPage() {
  const { params, navigate } = useSpaRouter();
  const view = useDataSetStore();
  const { datasetId, datasourceId, group: groupId } = params;
  const [source, setSource] = useState<DataSource | null>(null);
  const [loading, setLoading] = useState(true);
  const [selector, setSelector] = useState(false);
  const [wizard, setWizard] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveTrigger, setSaveTrigger] = useState(0);
  const [error, setError] = useState<{ title: string; detail?: string } | null>(null);
  const [unsaved, setUnsaved] = useState(false);
  const [askLeave, setAskLeave] = useState(false);

  useEffect(() => {
    if (!view.hasLoaded) return;
    const dataSet = view.dataSets.find((d) => d.id === datasetId);
    if (datasourceId && datasourceId !== 'new') {
      const found = dataSet?.dataSources.find((s) => s.id === datasourceId) ?? null;
      if (!dataSet) logger.warn('Dataset not found:', datasetId);
      else if (!found) logger.warn('Data source not found in dataset:', datasourceId);
      // An open editor keeps its own copy; a store change does not reset it.
      setSource((current) => (current && current.id === found?.id ? current : found));
    } else if (datasourceId === 'new') {
      const group = groupId ? dataSet?.dataSourceGroups?.find((g) => g.id === groupId) : undefined;
      // A source saved on this page has an id: "new" starts afresh.
      const fresh = group ? newSource(group.sourceType) : null;
      setSource((current) => (current && !current.id ? current : fresh));
      if (!group && !wizard) setSelector(true);
    } else logger.warn('Neither existing nor new datasource, params:', params);
    setLoading(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.hasLoaded, view.dataSets, datasetId, datasourceId, groupId]);

  const leave = () => {
    setAskLeave(false);
    try {
      navigate(datasetRoute(datasetId ?? ''));
    } catch {
      window.location.hash = datasetRoute(datasetId ?? '');
    }
  };
  const back = () => (unsaved ? setAskLeave(true) : leave());
  const leaveQuestion = (
    <ConfirmDialog
      open={askLeave}
      title="Leave without saving?"
      message={wizard ? 'The tables you ticked have not been added as sources yet. Leave and discard your choice?' : 'This data source has changes that are not saved. Leave and discard them?'}
      confirmLabel="Discard changes"
      cancelLabel="Stay"
      destructive
      onConfirm={leave}
      onCancel={() => setAskLeave(false)}
    />
  );

  async function onSave(edited: DataSource) {
    setSaving(true);
    setSaved(false);
    const flashSaved = () => {
      setSaved(true);
      setTimeout(() => setSaved(false), 2000);
    };
    try {
      if (!datasetId || typeof datasetId !== 'string') throw new Error('Invalid dataset ID');
      const store = view.store;
      if (edited.id) {
        const next = { ...edited, updatedAt: new Date() };
        const dataSet = store.getState().allDataSets.find((d) => d.id === datasetId);
        if (!dataSet) throw new Error('Dataset not found');
        if (!store.updateDataSet(datasetId, { dataSources: dataSet.dataSources.map((s) => (s.id === next.id ? next : s)) }))
          throw new Error('Failed to update data source in dataset');
        setSource(next);
        flashSaved();
      } else {
        const now = new Date();
        const created = { ...edited, id: newSourceId(now), createdAt: now, updatedAt: now };
        const ok = groupId ? store.addDataSourceToGroup(datasetId, created, groupId) : store.addDataSourceToSet(datasetId, created);
        if (!ok) throw new Error('Failed to add data source to dataset');
        setSource(created);
        flashSaved();
        navigate(datasourceRoute(datasetId, created.id));
      }
    } catch (e) {
      logger.error('Error saving data source:', e);
      setError({ title: 'Failed to save data source', detail: message(e) });
    } finally {
      setSaving(false);
    }
  }

  async function completeWizard(sources: DataSource[]) {
    if (!datasetId) return setError({ title: 'Invalid dataset ID' });
    const now = new Date();
    const list = sources.map((s) => ({ ...s, id: newSourceId(now), createdAt: now, updatedAt: now }));
    if (view.store.addMultipleDataSourcesToSet(datasetId, list)) navigate(datasetRoute(datasetId));
    else setError({ title: 'Failed to create data sources' });
  }

  const frame = (children: ReactNode) => (
    <PageFrame title="Tabulo" pageTitle={source?.name || (wizard ? 'New database sources' : source || selector ? 'New data source' : 'Data source not found')} actions={<ClientBadge />}>
      {children}
    </PageFrame>
  );

  if (loading || !view.hasLoaded) return <CenteredSpinner fullScreen />;
  if (wizard)
    return frame(
      <>
        <PageHeading back={{ label: 'Back', onClick: back }} title="Create Database Data Sources" subtitle="Multi-step wizard" />
        {error && (
          <Alert severity="error" sx={{ mb: 2 }} onClose={() => setError(null)}>
            {error.title}
          </Alert>
        )}
        {leaveQuestion}
        <DatabaseSourceWizard
          datasetId={datasetId ?? ''}
          onUnsavedChange={setUnsaved}
          onComplete={completeWizard}
          onCancel={() => {
            setWizard(false);
            setSelector(true);
          }}
        />
      </>,
    );
  if (!source && !selector)
    return frame(<NotFoundPanel title="Data Source Not Found" text="The requested data source could not be found." back="Back to DataSet" onBack={back} />);

  const isNew = !source?.id;
  const typeText = source?.type.toUpperCase() ?? '';
  const title = selector && !source ? 'Create Data Source' : isNew ? `Create ${typeText} Data Source` : source?.name || 'Edit Data Source';
  const editorProps = source ? { dataSource: source, onSave, isSaving: saving, saveTrigger, onUnsavedChange: setUnsaved } : null;
  const saveButton = source && (
    <Button
      variant="contained"
      color={saved ? 'success' : 'primary'}
      disabled={saving || saved}
      startIcon={saving ? <CircularProgress size={16} color="inherit" /> : saved ? <Check /> : undefined}
      onClick={() => setSaveTrigger((n) => n + 1)}
      data-testid="save-source"
    >
      {saving ? 'Saving...' : saved ? 'Saved!' : 'Save'}
    </Button>
  );

  return frame(
    <>
      <PageHeading back={{ label: 'Back', onClick: back }} title={title} subtitle={source ? `Type: ${typeText}` : undefined} actions={saveButton} />
      {leaveQuestion}
      <Stack spacing={3}>
        {error && (
          <Alert severity="error" onClose={() => setError(null)} data-testid="page-error">
            <AlertTitle>{error.title}</AlertTitle>
            {error.detail}
          </Alert>
        )}
        {selector && !source && (
          <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
            <Typography variant="h5" component="h2">
              Select Data Source Type
            </Typography>
            <Typography color="text.secondary" sx={{ mb: 2 }}>
              Choose the type of data source you want to create:
            </Typography>
            <Grid container spacing={2}>
              {TYPES.map((t) => (
                <Grid key={t.type} size={{ xs: 12, md: 4 }}>
                  <Card variant="outlined" sx={{ height: '100%' }}>
                    <CardActionArea
                      sx={{ p: 2.5, height: '100%', alignItems: 'flex-start' }}
                      data-testid={`type-${t.type}`}
                      onClick={() => {
                        setSelector(false);
                        if (t.type === 'database') setWizard(true);
                        else setSource(newSource(t.type));
                      }}
                    >
                      <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', mb: 1, color: 'primary.main' }}>
                        {t.icon}
                        <Typography sx={{ fontWeight: 700, color: 'text.primary' }}>{t.title}</Typography>
                      </Stack>
                      <Typography variant="body2" color="text.secondary">
                        {t.text}
                      </Typography>
                    </CardActionArea>
                  </Card>
                </Grid>
              ))}
            </Grid>
          </Paper>
        )}
        {editorProps && source?.type === 'csv' && <CsvDataSourceEditor key={source.id || 'new'} {...editorProps} />}
        {editorProps && source?.type === 'excel' && <ExcelDataSourceEditor key={source.id || 'new'} {...editorProps} />}
        {editorProps && source?.type === 'database' && <DatabaseDataSourceEditor key={source.id || 'new'} {...editorProps} />}
        {source && !['csv', 'excel', 'database'].includes(source.type) && <Alert severity="warning">Unsupported data source type: {source.type}</Alert>}
      </Stack>
    </>,
  );
}
