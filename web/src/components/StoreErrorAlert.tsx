// The failure of a store shown at the top of a page: what failed and, when a write failed, that
// the latest changes are not saved yet.

import { Alert, AlertTitle } from '@mui/material';

export function StoreErrorAlert({ error, saveFailure }: { error: string | null; saveFailure: string | null }) {
  if (!error) return null;
  return (
    <Alert severity="error" role="alert" data-testid="store-error">
      <AlertTitle sx={{ mb: saveFailure ? 0.5 : 0 }}>{error}</AlertTitle>
      {saveFailure &&
        `Your latest changes are not saved: ${saveFailure}. They are kept while the program stays open and are saved with the next change that can be written.`}
    </Alert>
  );
}
