// Blocks the interface until a user linked to several clients has chosen the one to work with
// for this sign-in.

import { Alert, Box, Button, FormControl, FormLabel, MenuItem, Paper, Select, Stack, Typography } from '@mui/material';
import { selectTestId } from '../../../components/selectTestId';
import { useId, useState, type ReactNode } from 'react';
import { BrandMark } from '../../../components/BrandMark';
import { useAuth } from '../../../lib/session/AuthProvider';

function ClientPicker() {
  const { availableClients, selectClient } = useAuth();
  const [choice, setChoice] = useState(availableClients[0] ?? '');
  const labelId = useId();
  return (
    <Box sx={{ minHeight: '100vh', display: 'flex', alignItems: 'center', justifyContent: 'center', px: 2, py: 6 }}>
      <Paper variant="outlined" component="main" sx={{ width: '100%', maxWidth: 480, p: { xs: 3, sm: 4 } }}>
        <Stack spacing={2.5}>
          <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
            <BrandMark size={36} />
            <Typography variant="h3" component="h1">
              Select Client
            </Typography>
          </Stack>
          <Typography color="text.secondary">
            Your account is linked to multiple clients. Choose the one you're working with for this session — it
            determines which client's data and encryption keys are used.
          </Typography>
          <FormControl fullWidth>
            <FormLabel id={labelId} sx={{ fontWeight: 600, fontSize: '0.875rem', color: 'text.primary', mb: 0.75 }}>
              Client
            </FormLabel>
            <Select
              labelId={labelId}
              size="small"
              value={choice}
              onChange={(e) => setChoice(e.target.value)}
              autoFocus
              SelectDisplayProps={selectTestId('client-select').SelectDisplayProps}
            >
              {availableClients.map((c) => (
                <MenuItem key={c} value={c}>
                  {c}
                </MenuItem>
              ))}
            </Select>
          </FormControl>
          <Button
            variant="contained"
            size="large"
            disabled={!choice}
            onClick={() => selectClient(choice)}
            data-testid="client-continue"
          >
            Continue
          </Button>
          <Alert severity="info" icon={false} sx={{ bgcolor: '#f1f5fb', color: 'text.secondary' }}>
            This applies for the whole session — you won't be asked again when exporting or uploading. To change it
            later, use Switch client in the header.
          </Alert>
        </Stack>
      </Paper>
    </Box>
  );
}

export function ClientPickerGate({ children }: { children: ReactNode }) {
  const { clientSelectionRequired } = useAuth();
  return clientSelectionRequired ? <ClientPicker /> : <>{children}</>;
}
