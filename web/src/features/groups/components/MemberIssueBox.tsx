// One member's differences from the group's schema, each with the ways to resolve it (map, ignore,
// constant, type override).

import { Button, Chip, MenuItem, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import type { DataSourceGroup } from '../../../lib/model/records';
import { toColumnType, type MemberAlignment } from '../utils/alignment';
import {
  acceptSuggestion,
  addAsNewCanonicalColumn,
  clearMemberTypeOverride,
  excludePhysicalColumn,
  markOptional,
  setCanonicalType,
  setMemberTypeOverride,
} from '../utils/groupEdits';

const pct = (score: number) => `${Math.round(score * 100)}%`;

interface IssueBoxProps {
  alignment: MemberAlignment;
  group: DataSourceGroup;
  apply: (next: DataSourceGroup) => void;
  askConstant: (columnId: string, canonicalName: string, memberName: string, memberId: string) => void;
}

function Line({ children, actions }: { children: React.ReactNode; actions?: React.ReactNode }) {
  return (
    <Stack
      direction="row"
      sx={{ alignItems: 'center', justifyContent: 'space-between', gap: 1.5, flexWrap: 'wrap', py: 0.75 }}
    >
      <Typography variant="body2" sx={{ flex: '1 1 260px', overflowWrap: 'anywhere' }}>
        {children}
      </Typography>
      {actions && (
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}>
          {actions}
        </Stack>
      )}
    </Stack>
  );
}

export function IssueBox(props: IssueBoxProps) {
  const { alignment: a, group, apply } = props;
  const id = a.sourceId;
  return (
    <Paper variant="outlined" sx={{ p: 2 }} data-testid="issue-box">
      <Typography variant="h5" component="h4" sx={{ mb: 1, overflowWrap: 'anywhere' }}>
        {a.sourceName}
      </Typography>
      <TypeOverrides group={group} id={id} apply={apply} />
      <SuggestedRenames {...props} />
      <ExtraColumns {...props} />
      <TypeMismatches {...props} />
      <MissingColumns {...props} />
    </Paper>
  );
}

// The member's column types set by hand, each removable.
function TypeOverrides({ group, id, apply }: { group: DataSourceGroup; id: string; apply: IssueBoxProps['apply'] }) {
  const overrides = group.memberMappings?.[id]?.columnTypeOverrides ?? {};
  if (Object.keys(overrides).length === 0) return null;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1, py: 0.75 }}>
      <Typography variant="body2">Type overrides:</Typography>
      {Object.entries(overrides).map(([name, type]) => (
        <Tooltip key={name} title="Revert to auto-detected type">
          <Chip
            size="small"
            label={`${name} → ${type}`}
            onDelete={() => apply(clearMemberTypeOverride(group, id, name))}
          />
        </Tooltip>
      ))}
    </Stack>
  );
}

// The columns the alignment suggests mapping, to accept or exclude.
function SuggestedRenames({ alignment: a, group, apply }: IssueBoxProps) {
  const id = a.sourceId;
  return (
    <>
      {a.suggestedRenames.map((s) => (
        <Line
          key={`s-${s.physicalName}`}
          actions={
            <>
              <Button
                size="small"
                variant="contained"
                onClick={() => apply(acceptSuggestion(group, id, s.canonicalColumnId, s.physicalName))}
                data-testid="accept-suggestion"
              >
                Accept
              </Button>
              <Button
                size="small"
                variant="outlined"
                color="inherit"
                onClick={() => apply(excludePhysicalColumn(group, id, s.physicalName))}
              >
                Exclude
              </Button>
            </>
          }
        >
          Suggested: map <strong>{s.physicalName}</strong> → <strong>{s.canonicalName}</strong> ({pct(s.score ?? 0)})
        </Line>
      ))}
    </>
  );
}

// The member's columns the schema lacks, to map, add or exclude.
function ExtraColumns({ alignment: a, group, apply }: IssueBoxProps) {
  const id = a.sourceId;
  const extrasWithout = a.extras.filter((e) => !e.suggestion);
  const excluded = group.memberMappings?.[id]?.unmappedPhysicalColumns ?? [];
  return (
    <>
      {extrasWithout.map((e) => (
        <Line
          key={`e-${e.physicalName}`}
          actions={
            <>
              <TextField
                select
                size="small"
                label="Map to…"
                value=""
                onChange={(ev) => apply(acceptSuggestion(group, id, ev.target.value, e.physicalName))}
                fullWidth={false}
                sx={{ width: 170 }}
              >
                {group.canonicalSchema.map((c) => (
                  <MenuItem key={c.id} value={c.id}>
                    {c.canonicalName}
                  </MenuItem>
                ))}
              </TextField>
              <Button
                size="small"
                variant="outlined"
                onClick={() =>
                  apply(addAsNewCanonicalColumn(group, id, { name: e.physicalName, type: e.detectedType }))
                }
                data-testid="add-as-new"
              >
                Add as new
              </Button>
              {excluded.includes(e.physicalName) ? (
                <Button size="small" variant="outlined" disabled>
                  Excluded
                </Button>
              ) : (
                <Button
                  size="small"
                  variant="outlined"
                  color="inherit"
                  onClick={() => apply(excludePhysicalColumn(group, id, e.physicalName))}
                >
                  Exclude
                </Button>
              )}
            </>
          }
        >
          Extra column <strong>{e.physicalName}</strong> ({e.detectedType})
        </Line>
      ))}
    </>
  );
}

// The columns whose type differs from the schema's, to settle either way.
function TypeMismatches({ alignment: a, group, apply }: IssueBoxProps) {
  const id = a.sourceId;
  return (
    <>
      {a.typeMismatches.map((t) => (
        <Line
          key={`t-${t.physicalName}`}
          actions={
            <>
              <Tooltip
                title={`Mark this file's "${t.physicalName}" column as ${t.canonicalType} (auto-detection got it wrong)`}
              >
                <Button
                  size="small"
                  variant="outlined"
                  onClick={() => apply(setMemberTypeOverride(group, id, t.physicalName, toColumnType(t.canonicalType)))}
                >
                  Member is {t.canonicalType}
                </Button>
              </Tooltip>
              <Button
                size="small"
                variant="outlined"
                onClick={() => apply(setCanonicalType(group, t.canonicalColumnId, toColumnType(t.detectedType)))}
              >
                Change canonical → {t.detectedType}
              </Button>
            </>
          }
        >
          <strong>{t.physicalName}</strong> is {t.detectedType} but canonical <strong>{t.canonicalName}</strong> is{' '}
          {t.canonicalType}
        </Line>
      ))}
    </>
  );
}

// The schema's columns the member lacks (required or optional) and those filled with a constant.
function MissingColumns({ alignment: a, group, apply, askConstant }: IssueBoxProps) {
  const id = a.sourceId;
  return (
    <>
      {a.missingRequired.map((m) => (
        <Line
          key={`r-${m.canonicalColumnId}`}
          actions={
            <>
              <Button size="small" variant="outlined" onClick={() => apply(markOptional(group, m.canonicalColumnId))}>
                Mark optional
              </Button>
              <Button
                size="small"
                variant="outlined"
                onClick={() => askConstant(m.canonicalColumnId, m.canonicalName, a.sourceName, id)}
              >
                Fill constant…
              </Button>
            </>
          }
        >
          Missing required <strong>{m.canonicalName}</strong>
          {m.suggestion ? ' · suggestion available above' : ''}
        </Line>
      ))}
      {a.constants.map((m) => (
        <Line
          key={`k-${m.canonicalColumnId}`}
          actions={
            <Button
              size="small"
              variant="outlined"
              onClick={() => askConstant(m.canonicalColumnId, m.canonicalName, a.sourceName, id)}
            >
              Change constant…
            </Button>
          }
        >
          <strong>{m.canonicalName}</strong> is filled with the constant "{m.value}"
        </Line>
      ))}
      {a.missingOptional.map((m) => (
        <Line
          key={`o-${m.canonicalColumnId}`}
          actions={
            <Button
              size="small"
              variant="outlined"
              onClick={() => askConstant(m.canonicalColumnId, m.canonicalName, a.sourceName, id)}
            >
              Fill constant…
            </Button>
          }
        >
          Missing optional <strong>{m.canonicalName}</strong> (exports as null)
        </Line>
      ))}
    </>
  );
}
