// The group page: the group's canonical schema and treatments (Mapping), the comparison of every
// member with it and the edits that reconcile them (Differences), the group's row filter
// (Filters) and its members' files (Members). Every change is stored at once.

import { Alert, Box, Paper, Stack, Tab, Tabs, Typography } from '@mui/material';
import { useState } from 'react';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { NotFoundPanel } from '../../../components/NotFoundPanel';
import { PageFrame } from '../../../components/PageFrame';
import { PageHeading } from '../../../components/PageHeading';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import { formatDateInput } from '../../../lib/model/dateText';
import { datasetRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetEdits, useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { ClientBadge } from '../../../components/ClientBadge';
import { counted } from '../../../lib/text/plural';
import { RowFilterEditor } from '../../filters/components/RowFilterEditor';
import { isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { DataSet, DataSourceGroup } from '../../../lib/model/records';
import { useFocusWhereLost } from '../../../components/hooks/useFocusWhereLost';
import { useGroupAnalysis } from '../hooks/useGroupAnalysis';
import { DifferencesTab } from './DifferencesTab';
import { GroupHealthBadge } from './GroupHealthBadge';
import { MappingTab } from './MappingTab';
import { MembersTab } from './MembersTab';

type TabKey = 'mapping' | 'differences' | 'filters' | 'members';
const TAB_NAMES: Record<TabKey, string> = {
  mapping: 'Mapping',
  differences: 'Differences',
  filters: 'Filters',
  members: 'Members',
};
// Read by assistive tools, not shown: the tab above already shows the name.
const visuallyHidden = {
  position: 'absolute',
  width: '1px',
  height: '1px',
  m: '-1px',
  p: 0,
  border: 0,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
} as const;

export function GroupPage() {
  const { params, navigate } = useSpaRouter();
  const view = useDataSetStore();
  const dataSet = view.dataSets.find((d) => d.id === params.datasetId) ?? null;
  const group = dataSet?.dataSourceGroups?.find((g) => g.id === params.groupId) ?? null;
  const analysis = useGroupAnalysis(dataSet, group);
  const { updateGroup } = useDataSetEdits(params.datasetId ?? '');
  const [tab, setTab] = useState<TabKey>('mapping');
  // Arriving with the focus lost (the dialog that made the group closed with the page it stood
  // on), the keyboard starts on the selected tab.
  useFocusWhereLost(group !== null ? `group-tab-${tab}` : null);

  if (view.isLoading || !view.hasLoaded) return <CenteredSpinner fullScreen />;

  const frame = (children: React.ReactNode) => (
    <PageFrame pageTitle={group ? `${group.name} (group)` : 'Group not found'} actions={<ClientBadge />}>
      {children}
    </PageFrame>
  );

  if (!dataSet || !group)
    return frame(
      <NotFoundPanel
        title="Group Not Found"
        text="The requested data source group could not be found."
        back="Back to DataSet"
        onBack={() => navigate(datasetRoute(params.datasetId ?? ''))}
      />,
    );

  const rollup = analysis.report?.rollup;
  const differing = rollup ? rollup.memberCount - rollup.alignedMemberCount : 0;
  const referenceId = analysis.reference?.source.id ?? null;

  return frame(
    <>
      <PageHeading
        back={{ label: 'Back', onClick: () => navigate(datasetRoute(dataSet.id)) }}
        title={group.name}
        badge={
          <GroupHealthBadge
            total={rollup?.memberCount ?? analysis.members.length}
            aligned={rollup?.alignedMemberCount ?? 0}
            blocking={rollup?.blockingMemberCount ?? 0}
            analysed={analysis.columns !== null}
          />
        }
        subtitle={`${group.sourceType} group · ${counted(analysis.members.length, 'source')}`}
      />
      <Stack spacing={2.5}>
        <StoreErrorAlert error={view.error} saveFailure={view.saveFailure} />
        <Paper variant="outlined" sx={{ overflow: 'hidden' }}>
          <GroupTabs tab={tab} onTab={setTab} differing={differing} filterActive={isFilterActive(group.filter)} />
          <Box sx={{ p: { xs: 2, md: 3 } }} role="tabpanel" aria-labelledby={`group-tab-${tab}`}>
            <Typography component="h2" sx={visuallyHidden}>
              {TAB_NAMES[tab]}
            </Typography>
            {tab === 'mapping' && <MappingTab dataSet={dataSet} group={group} reference={analysis.reference} />}
            {tab === 'differences' && <DifferencesTab dataSet={dataSet} group={group} analysis={analysis} />}
            {tab === 'filters' && (
              <GroupFiltersTab
                dataSet={dataSet}
                group={group}
                onChange={(filter) => updateGroup(group.id, { filter })}
              />
            )}
            {tab === 'members' && (
              <MembersTab
                dataSet={dataSet}
                group={group}
                members={analysis.members}
                referenceId={referenceId}
                onRelinked={analysis.reanalyse}
              />
            )}
          </Box>
        </Paper>
      </Stack>
    </>,
  );
}

interface GroupTabsProps {
  tab: TabKey;
  onTab: (tab: TabKey) => void;
  // How many members differ from the canonical schema (counted on the Differences tab).
  differing: number;
  filterActive: boolean;
}

// The group page's tabs, with the count of differing members and a mark on an active filter.
function GroupTabs({ tab, onTab, differing, filterActive }: GroupTabsProps) {
  return (
    <Tabs
      value={tab}
      onChange={(_e, v: TabKey) => onTab(v)}
      sx={{ px: 2, borderBottom: 1, borderColor: 'divider' }}
      aria-label="Group sections"
    >
      <Tab value="mapping" id="group-tab-mapping" label="Mapping" data-testid="tab-mapping" />
      <Tab
        value="differences"
        id="group-tab-differences"
        label={differing > 0 ? `Differences (${differing})` : 'Differences'}
        data-testid="tab-differences"
      />
      <Tab
        value="filters"
        id="group-tab-filters"
        label={filterActive ? 'Filters ●' : 'Filters'}
        data-testid="tab-filters"
      />
      <Tab value="members" id="group-tab-members" label="Members" data-testid="tab-members" />
    </Tabs>
  );
}

interface GroupFiltersTabProps {
  dataSet: DataSet;
  group: DataSourceGroup;
  onChange: (filter: RowFilter) => void;
}

// The Filters tab: the group's row filter over its canonical columns, once the schema is defined.
function GroupFiltersTab({ dataSet, group, onChange }: GroupFiltersTabProps) {
  return (
    <Stack spacing={2}>
      <Typography color="text.secondary">
        Filter rows for every member of this group. Conditions target the canonical columns and are resolved to each
        member&apos;s physical column on export.
      </Typography>
      {group.canonicalSchema.length === 0 ? (
        <Alert severity="info">Define the canonical schema on the Mapping tab first.</Alert>
      ) : (
        <RowFilterEditor
          columns={group.canonicalSchema.map((c) => ({ name: c.canonicalName, type: c.targetType }))}
          value={group.filter}
          onChange={onChange}
          datasetPeriod={{
            start: formatDateInput(dataSet.periodStart),
            end: formatDateInput(dataSet.periodEnd),
          }}
        />
      )}
    </Stack>
  );
}
