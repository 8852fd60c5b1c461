// The database wizard's first step: choose, create, edit or delete a saved SQL connection.

import DeleteOutlined from '@mui/icons-material/DeleteOutlined';
import EditOutlined from '@mui/icons-material/EditOutlined';
import { Card, CardActionArea, Chip, Grid, IconButton, Paper, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import type { SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { SqlConnectionForm } from '../../connections/components/SqlConnectionForm';
import { connectionAddress, engineFields } from '../../connections/utils/connectionForm';
import { DeleteConnectionDialog } from '../../connections/components/DeleteConnectionDialog';

// `onForget` is told when the chosen connection is deleted.
export function ConnectionPicker({
  chosen,
  onChoose,
  onForget,
}: {
  chosen: SqlConnection | null;
  onChoose: (c: SqlConnection) => void;
  onForget: () => void;
}) {
  const { connections, saveConnection } = useConnectionStore();
  const [form, setForm] = useState<{ editing: SqlConnection | null } | null>(null);
  const [deleting, setDeleting] = useState<SqlConnection | null>(null);
  if (form)
    return (
      <SqlConnectionForm
        initialValues={form.editing}
        onCancel={() => setForm(null)}
        onSave={(record: SqlConnectionFields) => {
          if (form.editing) {
            saveConnection(form.editing.id, record);
            if (chosen?.id === form.editing.id) onChoose({ ...form.editing, ...record, updatedAt: new Date() });
          } else onChoose(saveConnection(null, record));
          setForm(null);
        }}
      />
    );
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Typography variant="h5" component="h2">
        Select a SQL Connection
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }}>
        Choose an existing connection or create a new one
      </Typography>
      <Grid container spacing={2}>
        <Grid size={{ xs: 12, sm: 6, md: 4 }}>
          <Card variant="outlined" sx={{ height: '100%', borderStyle: 'dashed' }}>
            <CardActionArea
              onClick={() => setForm({ editing: null })}
              sx={{ p: 2, height: '100%' }}
              data-testid="create-connection"
            >
              <Typography sx={{ fontWeight: 700 }}>Create New Connection</Typography>
              <Typography variant="body2" color="text.secondary">
                Set up a new database connection
              </Typography>
            </CardActionArea>
          </Card>
        </Grid>
        {connections.map((c) => (
          <Grid key={c.id} size={{ xs: 12, sm: 6, md: 4 }}>
            <ConnectionTile
              c={c}
              selected={chosen?.id === c.id}
              onChoose={() => onChoose(c)}
              onEdit={() => setForm({ editing: c })}
              onDelete={() => setDeleting(c)}
            />
          </Grid>
        ))}
      </Grid>
      {connections.length === 0 && (
        <Typography color="text.secondary" sx={{ mt: 2 }}>
          No saved connections yet. Create your first connection to get started.
        </Typography>
      )}
      <DeleteConnectionDialog
        connection={deleting}
        onClose={() => setDeleting(null)}
        onDeleted={(c) => chosen?.id === c.id && onForget()}
      />
    </Paper>
  );
}

// A saved connection: a click chooses it; its buttons edit or delete it.
function ConnectionTile({
  c,
  selected,
  onChoose,
  onEdit,
  onDelete,
}: {
  c: SqlConnection;
  selected: boolean;
  onChoose: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <Card
      variant="outlined"
      sx={{
        height: '100%',
        borderColor: selected ? 'primary.main' : 'divider',
        borderWidth: selected ? 2 : 1,
        position: 'relative',
      }}
      data-testid="connection-tile"
    >
      <CardActionArea onClick={onChoose} sx={{ p: 2, pr: 10, height: '100%', alignItems: 'flex-start' }}>
        <Typography sx={{ fontWeight: 700 }}>{c.name}</Typography>
        <Typography variant="body2" color="text.secondary">
          {c.dbType} · {connectionAddress(c)}
        </Typography>
        {!engineFields(c.dbType).file && (
          <Typography variant="body2" color="text.secondary">
            Database: {c.database}
          </Typography>
        )}
        {c.schema && (
          <Typography variant="body2" color="text.secondary">
            Schema: {c.schema}
          </Typography>
        )}
        <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
          {c.lastTestSuccess !== undefined && (
            <Chip
              size="small"
              color={c.lastTestSuccess ? 'success' : 'error'}
              variant="outlined"
              label={c.lastTestSuccess ? 'Last test passed' : 'Last test failed'}
            />
          )}
          {selected && <Chip size="small" color="primary" label="Selected" />}
        </Stack>
      </CardActionArea>
      <Stack direction="row" sx={{ position: 'absolute', top: 8, right: 8 }}>
        <IconButton size="small" aria-label="Edit connection" title="Edit connection" onClick={onEdit}>
          <EditOutlined fontSize="small" />
        </IconButton>
        <IconButton size="small" aria-label="Delete connection" title="Delete connection" onClick={onDelete}>
          <DeleteOutlined fontSize="small" />
        </IconButton>
      </Stack>
    </Card>
  );
}
