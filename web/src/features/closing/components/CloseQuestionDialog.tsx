// The window's question before it closes, or restarts into an installed update, while work runs:
// titled with the program's name, what stops and what is kept, and two buttons that say what they
// do. Escape, and the button in focus at first, keep the work.

import {
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogContentText,
  DialogTitle,
  Typography,
} from '@mui/material';
import { useCloseQuestion } from '../hooks/useCloseQuestion';

export function CloseQuestionDialog() {
  const { question: q, answer } = useCloseQuestion();
  if (!q) return null;
  return (
    <Dialog
      open
      onClose={() => answer(false)}
      maxWidth="sm"
      fullWidth
      aria-labelledby="close-question-title"
      aria-describedby="close-question-text"
      data-testid="close-question"
      data-kind={q.kind}
      sx={{ zIndex: (t) => t.zIndex.modal + 10 }}
    >
      <DialogTitle id="close-question-title">{q.title}</DialogTitle>
      <DialogContent id="close-question-text">
        <DialogContentText sx={{ color: 'text.primary' }}>{q.intro}</DialogContentText>
        <Box component="ul" sx={{ my: 1.5, pl: 3 }}>
          {q.lines.map((line, i) => (
            <Typography component="li" variant="body2" key={i} sx={{ mb: 0.75 }}>
              {line}
            </Typography>
          ))}
        </Box>
        <DialogContentText sx={{ color: 'text.primary', fontWeight: 600 }}>{q.ask}</DialogContentText>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2.5, gap: 1 }}>
        <Button
          variant="outlined"
          color="inherit"
          onClick={() => answer(false)}
          autoFocus
          data-testid="close-question-keep"
        >
          {q.keep}
        </Button>
        <Button variant="contained" color="error" onClick={() => answer(true)} data-testid="close-question-stop">
          {q.stop}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
