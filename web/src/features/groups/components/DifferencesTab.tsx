// The Differences tab: how many members are aligned, the members that could not be read, the
// matrix of canonical columns against members, and per member the issues with the edits that
// resolve them. Every edit stores the schema and the mappings together.

import Refresh from '@mui/icons-material/Refresh';
import {
  Alert,
  Box,
  Chip,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableContainer,
  TableHead,
  TableRow,
  Tooltip,
  Typography,
} from '@mui/material';
import { useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { TextPromptDialog } from '../../../components/TextPromptDialog';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { useDataSetEdits } from '../../../lib/stores/useDataSetStore';
import type { GroupAnalysis } from '../hooks/useGroupAnalysis';
import { type MemberAlignment } from '../utils/alignment';
import { fillConstant } from '../utils/groupEdits';
import { cellState, type CellState } from '../utils/matrix';
import { IssueBox } from './MemberIssueBox';

const CELL: Record<CellState['kind'], { sign: string; color: string }> = {
  exact: { sign: '✓', color: 'success.main' },
  alias: { sign: '✓', color: 'primary.main' },
  suggested: { sign: '≈', color: 'warning.main' },
  constant: { sign: '=', color: 'success.main' },
  missingRequired: { sign: '✗', color: 'error.main' },
  missingOptional: { sign: '✗', color: 'text.disabled' },
  pending: { sign: '·', color: 'grey.400' },
};

function Cell({ state }: { state: CellState }) {
  const look = CELL[state.kind];
  return (
    <Tooltip title={state.tooltip}>
      <Box
        component="span"
        sx={{
          display: 'inline-flex',
          gap: 0.5,
          alignItems: 'center',
          fontWeight: 700,
          fontSize: 16,
          color: look.color,
          cursor: 'default',
        }}
        aria-label={state.tooltip || 'not compared yet'}
      >
        {look.sign}
        {state.typeMismatch && (
          <Box component="span" sx={{ color: '#ea580c', fontSize: 14 }}>
            ⚠
          </Box>
        )}
      </Box>
    </Tooltip>
  );
}

export function DifferencesTab({
  dataSet,
  group,
  analysis,
}: {
  dataSet: DataSet;
  group: DataSourceGroup;
  analysis: GroupAnalysis;
}) {
  const { report, members } = analysis;
  const [asking, setAsking] = useState<{
    columnId: string;
    canonicalName: string;
    memberName: string;
    memberId: string;
  } | null>(null);
  const { updateGroup } = useDataSetEdits(dataSet.id);
  const apply = (next: DataSourceGroup) =>
    updateGroup(group.id, { canonicalSchema: next.canonicalSchema, memberMappings: next.memberMappings });
  const hasOverrides = (m: DataSource) =>
    Object.keys(group.memberMappings?.[m.id]?.columnTypeOverrides ?? {}).length > 0;
  const withIssues = (report?.members ?? []).filter(
    (a) => !a.isAligned || hasOverrides(members.find((m) => m.id === a.sourceId)!),
  );
  // Members whose only difference is a column filled with a constant: nothing to resolve, but the
  // constant can be changed.
  const onlyConstants = (report?.members ?? []).filter((a) => a.constants.length > 0 && !withIssues.includes(a));
  const box = (a: MemberAlignment) => (
    <IssueBox
      key={a.sourceId}
      alignment={a}
      group={group}
      apply={apply}
      askConstant={(columnId, canonicalName, memberName, memberId) =>
        setAsking({ columnId, canonicalName, memberName, memberId })
      }
    />
  );

  return (
    <Stack spacing={2.5}>
      <AnalysisSummary analysis={analysis} />

      {group.canonicalSchema.length === 0 ? (
        <Alert severity="info">
          The canonical schema is empty. Seed it from the reference source in the Mapping tab.
        </Alert>
      ) : (
        <DifferenceMatrix group={group} analysis={analysis} />
      )}

      <Box>
        <Typography variant="h4" component="h3" sx={{ mb: 1.5 }}>
          Issues to resolve
        </Typography>
        {report && withIssues.length === 0 ? (
          <Alert severity="success">All members are aligned with the canonical schema. 🎉</Alert>
        ) : (
          <Stack spacing={1.5}>{withIssues.map(box)}</Stack>
        )}
      </Box>
      {onlyConstants.length > 0 && (
        <Box>
          <Typography variant="h4" component="h3" sx={{ mb: 1.5 }}>
            Columns filled with a constant
          </Typography>
          <Stack spacing={1.5}>{onlyConstants.map(box)}</Stack>
        </Box>
      )}
      {asking && (
        <TextPromptDialog
          title="Fill constant"
          prompt={`Constant value for "${asking.canonicalName}" in ${asking.memberName}:`}
          onCancel={() => setAsking(null)}
          onAnswer={(value) => {
            apply(fillConstant(group, asking.memberId, asking.columnId, value));
            setAsking(null);
          }}
        />
      )}
    </Stack>
  );
}

// The canonical columns against the members, each cell how the member supplies the column.
function DifferenceMatrix({ group, analysis }: { group: DataSourceGroup; analysis: GroupAnalysis }) {
  const { report, columns, reading, members } = analysis;
  return (
    <TableContainer
      tabIndex={0}
      role="region"
      aria-label="Canonical columns by member"
      sx={{
        border: 1,
        borderColor: 'divider',
        borderRadius: 2,
        maxHeight: 460,
        '&:focus': { outline: '2px solid', outlineColor: 'primary.main' },
      }}
      data-testid="difference-matrix"
    >
      <Table size="small" stickyHeader>
        <TableHead>
          <TableRow>
            <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc', minWidth: 200 }}>Canonical column</TableCell>
            {members.map((m) => (
              <TableCell
                key={m.id}
                align="center"
                sx={{ fontWeight: 700, bgcolor: '#f8fafc', maxWidth: 180, overflowWrap: 'anywhere' }}
              >
                {m.name}
              </TableCell>
            ))}
          </TableRow>
        </TableHead>
        <TableBody>
          {group.canonicalSchema.map((c) => (
            <TableRow key={c.id} hover>
              <TableCell>
                <Box component="span" sx={{ fontWeight: 600 }}>
                  {c.canonicalName}
                </Box>{' '}
                <Typography component="span" variant="caption" color="text.secondary">
                  {c.targetType.toLowerCase()}
                </Typography>
                {c.required && (
                  <Tooltip title="Required">
                    <Box component="span" sx={{ color: 'error.main', fontWeight: 700, ml: 0.5 }}>
                      *
                    </Box>
                  </Tooltip>
                )}
              </TableCell>
              {members.map((m) => (
                <TableCell key={m.id} align="center">
                  <Cell
                    state={cellState(
                      report?.members.find((a) => a.sourceId === m.id),
                      c,
                      reading && !columns,
                    )}
                  />
                </TableCell>
              ))}
            </TableRow>
          ))}
        </TableBody>
      </Table>
    </TableContainer>
  );
}

// How many members are aligned, the re-analysis, and the members that could not be read.
function AnalysisSummary({ analysis }: { analysis: GroupAnalysis }) {
  const { report, columns, reading, members } = analysis;
  const rollup = report?.rollup ?? { memberCount: members.length, alignedMemberCount: 0, blockingMemberCount: 0 };
  const failed = (columns ?? []).filter((c) => c.error);
  return (
    <>
      <Stack direction="row" sx={{ alignItems: 'center', gap: 1.5, flexWrap: 'wrap' }}>
        <Typography variant="h4" component="p" data-testid="aligned-line">
          {rollup.alignedMemberCount}/{rollup.memberCount} members aligned
        </Typography>
        {rollup.blockingMemberCount > 0 && (
          <Chip color="error" size="small" label={`${rollup.blockingMemberCount} blocking`} />
        )}
        <Box sx={{ flexGrow: 1 }} />
        <BusyButton
          variant="outlined"
          startIcon={<Refresh />}
          busy={reading}
          busyLabel="Analysing…"
          onClick={analysis.reanalyse}
        >
          Re-analyze
        </BusyButton>
      </Stack>

      {failed.length > 0 && (
        <Alert severity="error" data-testid="read-failures">
          Could not read {failed.length} source(s):
          <Box component="ul" sx={{ m: 0, pl: 2.5 }}>
            {failed.map((f) => (
              <li key={f.sourceId}>
                {f.sourceName}: {f.error}
              </li>
            ))}
          </Box>
        </Alert>
      )}
    </>
  );
}
