// Shows, once, what the program has to tell the user when the page starts: work that was stopped
// when the program was last closed, or that this page was loaded again after it stopped
// unexpectedly. One dialog; "OK" closes it. The saved states of uploads the closing paused go to
// `keepPausedUploads` as soon as they are taken.

import { Alert, Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack } from '@mui/material';
import type { KeepPausedUploads } from '../api/takeNotices';
import { useNativeNotices } from '../hooks/useNativeNotices';

const TITLE: Record<string, string> = {
  interrupted_work: 'Work was interrupted',
  page_restarted: 'The page was loaded again',
  appends_cut_back: 'An unfinished export was undone',
  staging_out_of_reach: 'An unfinished file was left behind',
};

export function NativeNotices({ keepPausedUploads }: { keepPausedUploads?: KeepPausedUploads } = {}) {
  const { notices, setNotices } = useNativeNotices(keepPausedUploads);
  if (!notices.length) return null;
  const title = notices.length === 1 ? (TITLE[notices[0].kind] ?? 'Kestrow Vantel Tabulo') : 'Kestrow Vantel Tabulo';
  return (
    <Dialog
      open
      onClose={() => setNotices([])}
      maxWidth="sm"
      fullWidth
      aria-labelledby="native-notices-title"
      data-testid="native-notices"
    >
      <DialogTitle id="native-notices-title">{title}</DialogTitle>
      <DialogContent>
        <Stack spacing={1.5}>
          {notices.map((n, i) => (
            <Alert key={i} severity="warning" sx={{ whiteSpace: 'pre-line' }} data-testid={`native-notice-${n.kind}`}>
              {n.message}
            </Alert>
          ))}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2.5 }}>
        <Button variant="contained" onClick={() => setNotices([])} autoFocus data-testid="native-notices-ok">
          OK
        </Button>
      </DialogActions>
    </Dialog>
  );
}
