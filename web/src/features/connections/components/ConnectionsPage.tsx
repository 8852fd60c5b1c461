// The SQL connections page: the saved connections as cards, and the form that creates or edits
// one. Changes are stored at once; passwords stay in memory only.

import Add from '@mui/icons-material/Add';
import ArrowBack from '@mui/icons-material/ArrowBack';
import DnsOutlined from '@mui/icons-material/DnsOutlined';
import { Box, Button, Card, Chip, Grid, Paper, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import { PageFrame } from '../../../components/PageFrame';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import type { SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { ClientBadge } from '../../../components/ClientBadge';
import { counted } from '../../../lib/text/plural';
import { DB_TYPES, connectionAddress, engineFields } from '../utils/connectionForm';
import { SqlConnectionForm } from './SqlConnectionForm';
import { DeleteConnectionDialog } from './DeleteConnectionDialog';

type Mode = { kind: 'list' } | { kind: 'create' } | { kind: 'edit'; connection: SqlConnection };

const typeLabel = (t: string) => DB_TYPES.find((d) => d.value === t)?.label ?? t;

function ConnectionCard({ c, onEdit, onDelete }: { c: SqlConnection; onEdit: () => void; onDelete: () => void }) {
  return (
    <Card
      sx={{ p: 2.5, height: '100%', display: 'flex', flexDirection: 'column', gap: 1.5 }}
      data-testid="connection-card"
    >
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', minWidth: 0 }}>
        <Typography variant="h4" component="h2" noWrap sx={{ flexGrow: 1, minWidth: 0 }} title={c.name}>
          {c.name}
        </Typography>
        <Chip size="small" label={typeLabel(c.dbType)} color="primary" variant="outlined" sx={{ fontWeight: 600 }} />
      </Stack>
      <Box sx={{ color: 'text.secondary', fontSize: 14, '& > div': { overflowWrap: 'anywhere' } }}>
        <div data-testid="connection-address">{connectionAddress(c)}</div>
        {!engineFields(c.dbType).file && <div>Database: {c.database}</div>}
        {c.schema && <div>Schema: {c.schema}</div>}
      </Box>
      {c.lastTestSuccess !== undefined && (
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Box
            sx={{
              width: 8,
              height: 8,
              borderRadius: '50%',
              bgcolor: c.lastTestSuccess ? 'success.main' : 'error.main',
            }}
          />
          <Typography
            variant="body2"
            sx={{ color: c.lastTestSuccess ? 'success.main' : 'error.main', fontWeight: 600 }}
          >
            {c.lastTestSuccess ? 'Last test passed' : 'Last test failed'}
          </Typography>
        </Stack>
      )}
      <Stack direction="row" spacing={1} sx={{ mt: 'auto', pt: 0.5 }}>
        <Button variant="outlined" onClick={onEdit}>
          Edit
        </Button>
        <Button variant="outlined" color="error" onClick={onDelete}>
          Delete
        </Button>
      </Stack>
    </Card>
  );
}

export function ConnectionsPage() {
  const { navigate } = useSpaRouter();
  const { connections, error, saveFailure, saveConnection } = useConnectionStore();
  const [mode, setMode] = useState<Mode>({ kind: 'list' });
  const [deleting, setDeleting] = useState<SqlConnection | null>(null);

  const title =
    mode.kind === 'create' ? 'New SQL Connection' : mode.kind === 'edit' ? 'Edit SQL Connection' : 'SQL Connections';

  function save(record: SqlConnectionFields) {
    saveConnection(mode.kind === 'edit' ? mode.connection.id : null, record);
    setMode({ kind: 'list' });
  }

  return (
    <PageFrame pageTitle="SQL Connections" actions={<ClientBadge />}>
      <ConnectionsHeader
        title={title}
        count={mode.kind === 'list' ? connections.length : null}
        onBack={() => navigate(ROUTES.tabulo)}
        onNew={() => setMode({ kind: 'create' })}
      />
      <Stack spacing={2.5}>
        <StoreErrorAlert error={error} saveFailure={saveFailure} />
        {mode.kind !== 'list' ? (
          <Box sx={{ maxWidth: 880 }}>
            <SqlConnectionForm
              key={mode.kind === 'edit' ? mode.connection.id : 'new'}
              initialValues={mode.kind === 'edit' ? mode.connection : null}
              onSave={save}
              onCancel={() => setMode({ kind: 'list' })}
            />
          </Box>
        ) : connections.length === 0 ? (
          <NoConnections onCreate={() => setMode({ kind: 'create' })} />
        ) : (
          <Grid container spacing={2.5}>
            {connections.map((c) => (
              <Grid key={c.id} size={{ xs: 12, sm: 6, lg: 4 }}>
                <ConnectionCard
                  c={c}
                  onEdit={() => setMode({ kind: 'edit', connection: c })}
                  onDelete={() => setDeleting(c)}
                />
              </Grid>
            ))}
          </Grid>
        )}
      </Stack>
      <DeleteConnectionDialog connection={deleting} onClose={() => setDeleting(null)} />
    </PageFrame>
  );
}

// The page's heading, kept in view while the page scrolls: back to the main page, the title and,
// while the list is shown (`count` given, null on the form), how many connections are saved and a
// button for a new one.
function ConnectionsHeader({
  title,
  count,
  onBack,
  onNew,
}: {
  title: string;
  count: number | null;
  onBack: () => void;
  onNew: () => void;
}) {
  return (
    <Box
      sx={{
        position: 'sticky',
        top: 64,
        zIndex: 2,
        bgcolor: 'background.default',
        mx: { xs: -2, md: -4 },
        px: { xs: 2, md: 4 },
        pt: 1,
        pb: 2,
        mt: -1,
        mb: 2,
      }}
      data-testid="connections-header"
    >
      <Button size="small" variant="outlined" startIcon={<ArrowBack />} onClick={onBack} sx={{ mb: 1.5 }}>
        Back
      </Button>
      <Stack direction="row" sx={{ alignItems: 'center', justifyContent: 'space-between', gap: 2, flexWrap: 'wrap' }}>
        <Box>
          <Typography variant="h2" component="h1">
            {title}
          </Typography>
          {count !== null && (
            <Typography color="text.secondary" data-testid="connection-count">
              {counted(count, 'saved connection')}
            </Typography>
          )}
        </Box>
        {count !== null && (
          <Button variant="contained" startIcon={<Add />} onClick={onNew} data-testid="new-connection">
            New Connection
          </Button>
        )}
      </Stack>
    </Box>
  );
}

// What the list shows while no connection is saved.
function NoConnections({ onCreate }: { onCreate: () => void }) {
  return (
    <Paper variant="outlined" sx={{ p: { xs: 3, md: 6 }, textAlign: 'center' }} data-testid="no-connections">
      <Box
        sx={{
          width: 64,
          height: 64,
          mx: 'auto',
          mb: 2,
          borderRadius: 3,
          display: 'grid',
          placeItems: 'center',
          bgcolor: '#eef2ff',
          color: 'primary.main',
        }}
      >
        <DnsOutlined sx={{ fontSize: 34 }} />
      </Box>
      <Typography variant="h3" component="h2">
        No SQL Connections
      </Typography>
      <Typography color="text.secondary" sx={{ mt: 1, mb: 3, maxWidth: 520, mx: 'auto' }}>
        Create a reusable SQL connection to get started. Connections can be shared across multiple data sources.
      </Typography>
      <Button variant="contained" size="large" onClick={onCreate}>
        Create Your First Connection
      </Button>
    </Paper>
  );
}
