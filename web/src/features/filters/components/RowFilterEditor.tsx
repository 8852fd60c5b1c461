// The row filter of a source or group: a tree of conditions joined by AND or OR, switched on and
// off as a whole, and beside it the period filter by date columns. The editor keeps no copy of
// the value: every edit hands the whole new filter to `onChange`.

import { Box, Button, Checkbox, FormControlLabel, MenuItem, Paper, Stack, TextField, Typography } from '@mui/material';
import { oneOf } from '../../../lib/model/oneOf';
import { useState } from 'react';
import {
  FILTER_OPERATORS,
  addCondition,
  changeCondition,
  createFilterGroup,
  emptyRowFilter,
  newGroupId,
  operatorArity,
  parseListValues,
  removeCondition,
  updateGroup,
  type FilterCondition,
  type FilterGroup,
  type RowFilter,
} from '../../../lib/model/rowFilter';
import { inputTestId, selectTestId } from '../../../components/selectTestId';
import { PeriodEditor } from './PeriodFilterEditor';
import { columnEntries, nativeColumnList } from './columnEntries';

const LOGICS = ['and', 'or'] as const;

export interface FilterColumn {
  name: string;
  type: string;
}

interface RowFilterEditorProps {
  columns: FilterColumn[];
  value: RowFilter | null | undefined;
  onChange: (filter: RowFilter) => void;
  datasetPeriod?: { start?: string | null; end?: string | null } | null;
}

const field = { size: 'small' as const, fullWidth: false };

function ListField({ condition, onValues }: { condition: FilterCondition; onValues: (values: string[]) => void }) {
  const [text, setText] = useState(() => (condition.values ?? []).join(','));
  return (
    <TextField
      {...field}
      placeholder="comma,separated,values"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onValues(parseListValues(e.target.value));
      }}
      slotProps={{ htmlInput: { 'aria-label': 'Values' } }}
      sx={{ flex: '1 1 200px' }}
    />
  );
}

function ConditionRow({
  condition,
  columns,
  onChange,
  onRemove,
}: {
  condition: FilterCondition;
  columns: FilterColumn[];
  onChange: (c: Partial<FilterCondition>) => void;
  onRemove: () => void;
}) {
  const arity = operatorArity(condition.operator);
  const names = columns.map((c) => c.name);
  const long = nativeColumnList(names);
  return (
    <Stack
      direction="row"
      spacing={1}
      sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}
      data-testid="filter-condition"
    >
      <TextField
        {...field}
        select
        value={names.includes(condition.column) ? condition.column : ''}
        onChange={(e) => onChange({ column: e.target.value })}
        slotProps={
          long
            ? { htmlInput: { 'aria-label': 'Column', ...inputTestId('filter-column') }, select: { native: true } }
            : { htmlInput: { 'aria-label': 'Column' }, select: selectTestId('filter-column') }
        }
        sx={{ minWidth: 180 }}
      >
        {columnEntries(names)}
      </TextField>
      <TextField
        {...field}
        select
        value={condition.operator}
        onChange={(e) => onChange({ operator: e.target.value })}
        slotProps={{ htmlInput: { 'aria-label': 'Operator' }, select: selectTestId('filter-operator') }}
        sx={{ minWidth: 150 }}
      >
        {FILTER_OPERATORS.map((o) => (
          <MenuItem key={o.value} value={o.value}>
            {o.label}
          </MenuItem>
        ))}
      </TextField>
      {arity === 'one' && (
        <TextField
          {...field}
          placeholder="value"
          value={condition.value ?? ''}
          onChange={(e) => onChange({ value: e.target.value })}
          slotProps={{ htmlInput: { 'aria-label': 'Value', 'data-testid': 'filter-value' } }}
          sx={{ flex: '1 1 200px' }}
        />
      )}
      {arity === 'list' && <ListField condition={condition} onValues={(values) => onChange({ values })} />}
      <Button size="small" color="error" onClick={onRemove}>
        Remove
      </Button>
    </Stack>
  );
}

function GroupEditor({
  group,
  columns,
  nested,
  onChange,
  onRemove,
}: {
  group: FilterGroup;
  columns: FilterColumn[];
  nested: boolean;
  onChange: (g: FilterGroup) => void;
  onRemove?: () => void;
}) {
  return (
    <Box sx={nested ? { border: 1, borderColor: 'divider', borderRadius: 2, p: 2, bgcolor: '#fafbfc' } : undefined}>
      <Stack spacing={1.5}>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Typography>Match</Typography>
          <TextField
            {...field}
            select
            value={group.logic}
            onChange={(e) => onChange({ ...group, logic: oneOf(LOGICS, e.target.value) ?? group.logic })}
            slotProps={{ htmlInput: { 'aria-label': 'Match' } }}
          >
            <MenuItem value="and">ALL (AND)</MenuItem>
            <MenuItem value="or">ANY (OR)</MenuItem>
          </TextField>
          <Typography>of the following</Typography>
          <Box sx={{ flexGrow: 1 }} />
          {nested && onRemove && (
            <Button size="small" color="error" onClick={onRemove}>
              Remove group
            </Button>
          )}
        </Stack>
        {group.conditions.map((c) => (
          <ConditionRow
            key={c.id}
            condition={c}
            columns={columns}
            onChange={(changes) => onChange(changeCondition(group, c.id, changes))}
            onRemove={() => onChange(removeCondition(group, c.id))}
          />
        ))}
        {group.groups.map((g) => (
          <GroupEditor
            key={g.id}
            group={g}
            columns={columns}
            nested
            onChange={(next) => onChange(updateGroup(group, g.id, () => next))}
            onRemove={() => onChange(updateGroup(group, g.id, () => null))}
          />
        ))}
        <Stack direction="row" spacing={1}>
          <Button
            size="small"
            variant="outlined"
            disabled={columns.length === 0}
            onClick={() => onChange(addCondition(group, columns[0]?.name ?? ''))}
          >
            + Add condition
          </Button>
          <Button
            size="small"
            variant="outlined"
            onClick={() => onChange({ ...group, groups: [...group.groups, createFilterGroup(newGroupId())] })}
          >
            + Add nested group
          </Button>
        </Stack>
      </Stack>
    </Box>
  );
}

export function RowFilterEditor({ columns, value, onChange, datasetPeriod }: RowFilterEditorProps) {
  const filter = value ?? emptyRowFilter();
  return (
    <Stack spacing={2} data-testid="row-filter-editor">
      <Paper variant="outlined" sx={{ p: 2 }} component="section" aria-label="Row filters">
        <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center', gap: 1 }}>
          <Box>
            <Typography variant="h6" component="h3">
              Row filters
            </Typography>
            <Typography variant="body2" color="text.secondary">
              Limit which rows are exported. Applies to the preview and the export.
            </Typography>
          </Box>
          <FormControlLabel
            control={
              <Checkbox
                checked={filter.enabled}
                onChange={(e) => onChange({ ...filter, enabled: e.target.checked })}
                slotProps={{ input: inputTestId('filter-enable') }}
              />
            }
            label="Enable"
          />
        </Stack>
        {filter.enabled && (
          <Box sx={{ mt: 2 }}>
            <GroupEditor
              group={filter.root}
              columns={columns}
              nested={false}
              onChange={(root) => onChange({ ...filter, root })}
            />
          </Box>
        )}
      </Paper>
      <PeriodEditor filter={filter} columns={columns} onChange={onChange} datasetPeriod={datasetPeriod} />
    </Stack>
  );
}
