// "Data Sets by Financial Year": the year filter, the create panel and one box of data set cards
// per financial year.

import Add from '@mui/icons-material/Add';
import FolderOpenOutlined from '@mui/icons-material/FolderOpenOutlined';
import {
  Box,
  Button,
  Chip,
  Collapse,
  Grid,
  Paper,
  Stack,
  ToggleButton,
  ToggleButtonGroup,
  Typography,
} from '@mui/material';
import { useState } from 'react';
import { formatPeriod } from '../../../lib/model/dateDisplay';
import { variantSwap } from '../../../lib/theme';
import { formatFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet, FinancialYearGroup } from '../../../lib/model/records';
import { counted, filterLine, yearButtons, type CreateForm, type YearFilter } from '../utils/listing';
import { CreateDataSetPanel } from './CreateDataSetPanel';
import { DataSetCard } from './DataSetCard';
import { useListFocus } from '../hooks/useListFocus';

interface DataSetListProps {
  groups: FinancialYearGroup[];
  allGroups: FinancialYearGroup[];
  selected: DataSet | null;
  copyCandidates: DataSet[];
  availableYears: number[];
  isLoading: boolean;
  filter: YearFilter;
  onFilterChange: (f: YearFilter) => void;
  onSelect: (ds: DataSet) => void;
  onCreate: (form: CreateForm) => DataSet | null;
  onDelete: (ds: DataSet) => void;
  onEdit: (ds: DataSet) => void;
  onExport?: (ds: DataSet) => void;
  onReport?: (ds: DataSet) => void;
  // The data set whose report is being made, if any.
  reporting?: string | null;
  onSaveTemplate?: (ds: DataSet) => void;
  onLoadTemplate?: () => void;
}

export function DataSetList(p: DataSetListProps) {
  const [creating, setCreating] = useState(false);
  const focus = useListFocus(p.groups, p.onDelete);
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }} data-testid="dataset-list">
      <ListHeading creating={creating} onCreating={() => setCreating((c) => !c)} onLoadTemplate={p.onLoadTemplate} />
      <YearFilterBox
        filter={p.filter}
        availableYears={p.availableYears}
        allGroups={p.allGroups}
        onChange={p.onFilterChange}
      />
      <Collapse in={creating} unmountOnExit>
        <CreateDataSetPanel
          filter={p.filter}
          availableYears={p.availableYears}
          copyCandidates={p.copyCandidates}
          isLoading={p.isLoading}
          onCancel={() => setCreating(false)}
          onCreate={(form) => {
            const made = p.onCreate(form);
            setCreating(false);
            if (made) focus.created(made);
          }}
        />
      </Collapse>

      {p.groups.length === 0 ? (
        <EmptyList filter={p.filter} />
      ) : (
        <Stack spacing={3}>
          {p.groups.map((g) => (
            <YearBox key={g.financialYear} group={g} {...p} onDelete={focus.remove} />
          ))}
        </Stack>
      )}
    </Paper>
  );
}

// The list's title, "Load template" (where templates can be loaded) and "Create New", which opens
// the create panel and while it is open closes it again as "Cancel".
function ListHeading({
  creating,
  onCreating,
  onLoadTemplate,
}: {
  creating: boolean;
  onCreating: () => void;
  onLoadTemplate?: () => void;
}) {
  return (
    <Stack
      direction="row"
      sx={{ alignItems: 'center', justifyContent: 'space-between', gap: 2, flexWrap: 'wrap', mb: 2.5 }}
    >
      <Typography variant="h3" component="h1">
        Data Sets by Financial Year
      </Typography>
      <Stack direction="row" spacing={1}>
        {onLoadTemplate && (
          <Button
            variant="outlined"
            startIcon={<FolderOpenOutlined />}
            onClick={onLoadTemplate}
            title="Load a mapping template from the shared folder"
          >
            Load template
          </Button>
        )}
        <Button
          variant={creating ? 'outlined' : 'contained'}
          startIcon={creating ? undefined : <Add />}
          onClick={onCreating}
          aria-expanded={creating}
          sx={variantSwap}
          data-testid="create-new"
        >
          {creating ? 'Cancel' : 'Create New'}
        </Button>
      </Stack>
    </Stack>
  );
}

// "Filter by Financial Year": all years or one, and the line that says what is shown.
function YearFilterBox({
  filter,
  availableYears,
  allGroups,
  onChange,
}: {
  filter: YearFilter;
  availableYears: number[];
  allGroups: FinancialYearGroup[];
  onChange: (f: YearFilter) => void;
}) {
  const years = yearButtons(filter, availableYears, allGroups);
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 2, p: 2, mb: 3, bgcolor: '#f8fafc' }}>
      <Typography variant="body2" sx={{ fontWeight: 600, mb: 1.25 }} id="year-filter-label">
        Filter by Financial Year
      </Typography>
      <ToggleButtonGroup
        size="small"
        exclusive
        value={filter}
        onChange={(_e, v: YearFilter | null) => v !== null && onChange(v)}
        aria-labelledby="year-filter-label"
        sx={{
          flexWrap: 'wrap',
          gap: 1,
          '& .MuiToggleButtonGroup-grouped': {
            border: 1,
            borderColor: 'divider',
            borderRadius: '8px !important',
            m: 0,
            color: 'text.primary',
            bgcolor: 'background.paper',
          },
          '& .MuiToggleButtonGroup-grouped.Mui-selected': {
            bgcolor: 'primary.main',
            borderColor: 'primary.main',
            color: 'primary.contrastText',
          },
          '& .MuiToggleButtonGroup-grouped.Mui-selected:hover': { bgcolor: 'primary.dark' },
        }}
      >
        <ToggleButton value="all" sx={{ px: 2 }}>
          All Years
        </ToggleButton>
        {years.map((y) => (
          <ToggleButton key={y} value={y} sx={{ px: 2 }} data-testid={`year-${y}`}>
            {formatFinancialYear(y)}
          </ToggleButton>
        ))}
      </ToggleButtonGroup>
      <Typography variant="body2" color="text.secondary" sx={{ mt: 1.25 }} data-testid="filter-line">
        {filterLine(filter, allGroups)}
      </Typography>
    </Box>
  );
}

function EmptyList({ filter }: { filter: YearFilter }) {
  const year = filter === 'all' ? null : filter;
  return (
    <Box
      sx={{ textAlign: 'center', py: 6, px: 2, border: '1px dashed', borderColor: 'divider', borderRadius: 2 }}
      data-testid="empty-list"
    >
      <Typography variant="h4" component="p">
        {year === null ? 'No data sets created yet' : `No data sets for ${formatFinancialYear(year)}`}
      </Typography>
      {year !== null && (
        <Typography color="text.secondary" sx={{ mt: 1 }}>
          Create a new data set or select a different financial year
        </Typography>
      )}
    </Box>
  );
}

function YearBox({ group, ...p }: { group: FinancialYearGroup } & DataSetListProps) {
  return (
    <Box
      component="section"
      aria-label={group.label}
      sx={{ border: 1, borderColor: 'divider', borderRadius: 2, overflow: 'hidden' }}
    >
      <Stack
        direction="row"
        sx={{
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: 2,
          flexWrap: 'wrap',
          px: 2,
          py: 1.5,
          bgcolor: '#f1f5fb',
          borderBottom: 1,
          borderColor: 'divider',
        }}
      >
        <Typography variant="h4" component="h2">
          {group.label}
        </Typography>
        <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
          <Typography variant="body2" color="text.secondary">
            {formatPeriod(group.startDate, group.endDate)}
          </Typography>
          <Chip size="small" label={counted(group.dataSets.length, 'dataset')} sx={{ fontWeight: 600 }} />
        </Stack>
      </Stack>
      <Grid container spacing={2} sx={{ p: 2 }}>
        {group.dataSets.map((ds) => (
          <Grid key={ds.id} size={{ xs: 12, lg: 6 }}>
            <DataSetCard
              dataSet={ds}
              selected={p.selected?.id === ds.id}
              onSelect={() => p.onSelect(ds)}
              onEdit={() => p.onEdit(ds)}
              onDelete={() => p.onDelete(ds)}
              onExport={p.onExport && (() => p.onExport!(ds))}
              onReport={p.onReport && (() => p.onReport!(ds))}
              reporting={p.reporting ? (p.reporting === ds.id ? 'this' : 'another') : null}
              onSaveTemplate={p.onSaveTemplate && (() => p.onSaveTemplate!(ds))}
            />
          </Grid>
        ))}
      </Grid>
    </Box>
  );
}
