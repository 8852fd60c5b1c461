// Said wherever a database source is used without a password for this run (its card, its editor,
// the export dialog): why, and the field to enter it. The owner keeps the password for the run.

import { Alert, AlertTitle, Button, Stack, TextField } from '@mui/material';
import { useId, useState } from 'react';
import { MISSING_PASSWORD_TITLE, missingPasswordText, type PasswordHome } from '../lib/model/runPassword';

interface PasswordForThisRunProps {
  home: PasswordHome;
  // The source's name, where several may ask at once.
  sourceName?: string;
  onUse: (password: string) => void;
}

export function PasswordForThisRun({ home, sourceName, onUse }: PasswordForThisRunProps) {
  const [password, setPassword] = useState('');
  const id = useId();
  const use = () => password && onUse(password);
  return (
    <Alert
      severity="warning"
      data-testid="run-password"
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <AlertTitle sx={{ fontWeight: 700 }}>
        {sourceName ? `${sourceName}: ${MISSING_PASSWORD_TITLE.toLowerCase()}` : MISSING_PASSWORD_TITLE}
      </AlertTitle>
      {missingPasswordText(home)}
      <Stack
        component="form"
        direction="row"
        spacing={1}
        sx={{ mt: 1, alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}
        onSubmit={(e) => {
          e.preventDefault();
          use();
        }}
      >
        <TextField
          id={id}
          size="small"
          type="password"
          label="Database password"
          autoComplete="off"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          sx={{ bgcolor: 'background.paper', minWidth: 180, flex: 1 }}
          slotProps={{ htmlInput: { 'data-testid': 'run-password-field' } }}
        />
        <Button type="submit" variant="outlined" color="inherit" disabled={!password} data-testid="run-password-use">
          Use password
        </Button>
      </Stack>
    </Alert>
  );
}
