// "Load template": lists the templates of the shared folder (newest first, unreadable files with
// their error), then shows what importing the chosen one would change before applying it. The
// custom SQL queries a template brings are shown in full, and it is imported only once the user
// has accepted them.

import {
  Alert,
  Box,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  IconButton,
  Stack,
  Tooltip,
  Typography,
} from '@mui/material';
import { inputTestId } from '../../../components/selectTestId';
import { type ReactNode } from 'react';
import { formatDateText } from '../../../lib/model/dateDisplay';
import {
  nothingToImport,
  type DataSetTemplate,
  type TemplateListing,
  type TemplateQuery,
  type TemplateMergeSummary,
} from '../utils/templates';
import { useLoadTemplate, type LoadTemplateDialogProps } from '../hooks/useLoadTemplate';

function Dots({ title, names, colour }: { title: string; names: string[]; colour: string }) {
  if (!names.length) return null;
  return (
    <Box>
      <Typography variant="subtitle2" component="h4">
        {title}
      </Typography>
      {names.map((n, i) => (
        <Typography key={i} variant="body2" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Box component="span" sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: colour, flexShrink: 0 }} />
          {n}
        </Typography>
      ))}
    </Box>
  );
}

function Review({ summary }: { summary: TemplateMergeSummary }) {
  const boxes: ReactNode[] = [];
  if (summary.connectionsNeedingCredentials.length)
    boxes.push(
      <Alert key="cred" severity="warning">
        <strong>Needs credentials after import</strong>
        <br />
        These new connections have no saved username or password on this machine — open each and enter yours before use:{' '}
        {summary.connectionsNeedingCredentials.join(', ')}
      </Alert>,
    );
  if (summary.endpointChanges.length)
    boxes.push(
      <Alert key="endpoint" severity="error" data-testid="endpoint-changes">
        <strong>Connection server changed — check before importing</strong>
        <br />
        This template points these connections at a different server. Your saved username and password for them will be
        cleared on import, so that they are never sent to a server you did not choose; enter them again once you have
        checked the server. Only import if you trust the source of this template:
        {summary.endpointChanges.map((c, i) => (
          <Box key={i}>
            {c.name}: {c.from} → {c.to}
          </Box>
        ))}
      </Alert>,
    );
  if (summary.clientMismatches.length)
    boxes.push(
      <Alert key="client" severity="error">
        <strong>Different client</strong>
        <br />
        {summary.clientMismatches.map((m) => `${m.name} (${m.clientId})`).join(', ')} — bound to another client and
        won't appear until you switch to it.
      </Alert>,
    );
  return (
    <Stack spacing={1.5}>
      <Dots title="Datasets added" names={summary.dataSetsAdded} colour="success.main" />
      <Dots
        title="Datasets updated (your local edits to these will be replaced)"
        names={summary.dataSetsUpdated}
        colour="warning.main"
      />
      <Dots title="Connections added" names={summary.connectionsAdded} colour="success.main" />
      <Dots
        title="Connections updated (username & password kept from this machine)"
        names={summary.connectionsUpdated}
        colour="warning.main"
      />
      {boxes}
      {nothingToImport(summary) && (
        <Typography variant="body2">This template matches what you already have — nothing to import.</Typography>
      )}
    </Stack>
  );
}

function Queries({
  queries,
  accepted,
  onAccepted,
}: {
  queries: TemplateQuery[];
  accepted: boolean;
  onAccepted: (a: boolean) => void;
}) {
  return (
    <Alert
      severity="warning"
      icon={false}
      data-testid="template-queries"
      sx={{ '& .MuiAlert-message': { width: '100%', minWidth: 0 } }}
    >
      <strong>
        This template brings {queries.length === 1 ? 'a custom SQL query' : `${queries.length} custom SQL queries`} —
        read before importing
      </strong>
      <Typography variant="body2" sx={{ mt: 0.5, mb: 1 }}>
        Once imported, a query runs against your database with your own username and password whenever its source is
        previewed, counted or exported. Import only if you understand what each query reads and trust the source of this
        template.
      </Typography>
      <Stack spacing={1.5}>
        {queries.map((q, i) => (
          <Box key={i} data-testid="template-query">
            <Typography variant="subtitle2" component="h4">
              {q.dataSet} › {q.source}
              {q.connection && ` · connection ${q.connection}`}
            </Typography>
            {!q.inUse && (
              <Typography variant="caption" color="text.secondary">
                Not turned on: the source reads its table until someone turns this query on.
              </Typography>
            )}
            <Box
              component="pre"
              sx={{
                m: 0,
                mt: 0.5,
                p: 1,
                maxHeight: 220,
                overflow: 'auto',
                whiteSpace: 'pre-wrap',
                overflowWrap: 'anywhere',
                fontFamily: 'monospace',
                fontSize: 13,
                bgcolor: 'background.paper',
                border: 1,
                borderColor: 'divider',
                borderRadius: 1,
                color: 'text.primary',
              }}
            >
              {q.text}
            </Box>
          </Box>
        ))}
      </Stack>
      <FormControlLabel
        sx={{ mt: 1 }}
        control={
          <Checkbox
            checked={accepted}
            onChange={(e) => onAccepted(e.target.checked)}
            slotProps={{ input: inputTestId('accept-template-queries') }}
          />
        }
        label={
          queries.length === 1 ? 'I have read this query and accept it' : 'I have read these queries and accept them'
        }
      />
    </Alert>
  );
}

export function LoadTemplateDialog({
  dataSets,
  connections,
  clientId,
  onClose,
  onApply,
  onOpenSettings,
}: LoadTemplateDialogProps) {
  const {
    accepted,
    apply,
    choose,
    chosen,
    entries,
    folder,
    importError,
    importing,
    listError,
    loading,
    refresh,
    setAccepted,
    setChosen,
    setImportError,
  } = useLoadTemplate({ dataSets, connections, clientId, onClose, onApply });
  return (
    <Dialog open onClose={onClose} fullWidth maxWidth="sm" data-testid="load-template-dialog">
      <DialogTitle sx={{ pr: 6 }}>
        Load template
        <IconButton aria-label="Close" onClick={onClose} sx={{ position: 'absolute', right: 8, top: 8 }}>
          ✕
        </IconButton>
      </DialogTitle>
      <DialogContent dividers>
        {!folder ? (
          <NoTemplateFolder onOpenSettings={onOpenSettings} />
        ) : chosen ? (
          <TemplateReview chosen={chosen} accepted={accepted} onAccepted={setAccepted} importError={importError} />
        ) : (
          <TemplateList
            folder={folder}
            entries={entries}
            loading={loading}
            listError={listError}
            onRefresh={() => void refresh()}
            onChoose={choose}
          />
        )}
      </DialogContent>
      {folder && chosen && (
        <DialogActions>
          <Button
            onClick={() => {
              setChosen(null);
              setAccepted(false);
              setImportError(null);
            }}
          >
            Back
          </Button>
          <Button
            variant="contained"
            disabled={importing || nothingToImport(chosen.summary) || (chosen.queries.length > 0 && !accepted)}
            onClick={() => void apply()}
          >
            {importing ? 'Importing…' : 'Import'}
          </Button>
        </DialogActions>
      )}
    </Dialog>
  );
}

// No shared template folder is set: where to set one, with the way to the settings where offered.
function NoTemplateFolder({ onOpenSettings }: { onOpenSettings?: () => void }) {
  return (
    <Stack spacing={1.5} sx={{ alignItems: 'flex-start' }}>
      <Typography variant="body2">
        No shared template folder is configured. Set one in <strong>Settings</strong> first.
      </Typography>
      {onOpenSettings && (
        <Button variant="outlined" onClick={onOpenSettings} data-testid="template-open-settings">
          Open Settings
        </Button>
      )}
    </Stack>
  );
}

interface TemplateReviewProps {
  chosen: { template: DataSetTemplate; summary: TemplateMergeSummary; queries: TemplateQuery[] };
  accepted: boolean;
  onAccepted: (a: boolean) => void;
  importError: string | null;
}

// The chosen template: what importing it would change, the queries it brings (to be accepted
// first), and why the last import failed.
function TemplateReview({ chosen, accepted, onAccepted, importError }: TemplateReviewProps) {
  return (
    <Stack spacing={1.5} data-testid="template-review">
      <Typography variant="h6" component="h3">
        {chosen.template.name}
      </Typography>
      <Typography variant="body2" color="text.secondary">
        Review what will change before importing.
      </Typography>
      <Review summary={chosen.summary} />
      {chosen.queries.length > 0 && <Queries queries={chosen.queries} accepted={accepted} onAccepted={onAccepted} />}
      {importError && <Alert severity="error">{importError}</Alert>}
    </Stack>
  );
}

interface TemplateListProps {
  folder: string;
  entries: TemplateListing[];
  loading: boolean;
  listError: string | null;
  onRefresh: () => void;
  onChoose: (template: DataSetTemplate) => void;
}

// The folder's templates to choose from (an unreadable file with its error), with the folder's
// path and its refresh above them.
function TemplateList({ folder, entries, loading, listError, onRefresh, onChoose }: TemplateListProps) {
  return (
    <Stack spacing={1.5}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
        <Tooltip title={folder}>
          <Typography
            variant="body2"
            sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
          >
            {folder}
          </Typography>
        </Tooltip>
        <Button variant="outlined" size="small" onClick={onRefresh}>
          Refresh
        </Button>
      </Stack>
      {loading && <Typography variant="body2">Loading…</Typography>}
      {listError && <Alert severity="error">Could not read the folder: {listError}</Alert>}
      {!loading && !listError && entries.length === 0 && (
        <Typography variant="body2">No templates in this folder yet.</Typography>
      )}
      {entries.map((e) =>
        e.template ? (
          <TemplateEntry key={e.path} template={e.template} onChoose={onChoose} />
        ) : (
          <Alert key={e.path} severity="warning" icon={false} data-testid="template-unreadable">
            {e.name} — could not be read ({e.error})
          </Alert>
        ),
      )}
    </Stack>
  );
}

// A readable template of the folder: its name, how many data sets it holds and when it was saved.
function TemplateEntry({ template, onChoose }: { template: DataSetTemplate; onChoose: (t: DataSetTemplate) => void }) {
  const count = template.payload.dataSets.length;
  return (
    <Button
      variant="outlined"
      onClick={() => onChoose(template)}
      sx={{ justifyContent: 'flex-start', textAlign: 'left', textTransform: 'none', display: 'block' }}
      data-testid="template-entry"
    >
      <Typography variant="body1" sx={{ fontWeight: 600 }}>
        {template.name}
      </Typography>
      <Typography variant="body2" color="text.secondary">
        {count} {count === 1 ? 'dataset' : 'datasets'}
        {formatDateText(template.exportedAt) && ` · saved ${formatDateText(template.exportedAt)}`}
      </Typography>
    </Button>
  );
}
