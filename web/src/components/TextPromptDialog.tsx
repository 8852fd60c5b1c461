// Asks for one line of text in a dialog of the page; the empty text is an answer too, "Cancel"
// (or Escape) is none.

import { Button, Dialog, DialogActions, DialogContent, DialogTitle, TextField } from '@mui/material';
import { useState, type FormEvent } from 'react';

interface TextPromptDialogProps {
  title: string;
  prompt: string;
  onAnswer: (value: string) => void;
  onCancel: () => void;
}

export function TextPromptDialog({ title, prompt, onAnswer, onCancel }: TextPromptDialogProps) {
  const [value, setValue] = useState('');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onAnswer(value);
  };
  return (
    <Dialog open onClose={onCancel} maxWidth="xs" fullWidth aria-labelledby="prompt-title">
      <form onSubmit={submit}>
        <DialogTitle id="prompt-title">{title}</DialogTitle>
        <DialogContent>
          <TextField
            autoFocus
            label={prompt}
            value={value}
            onChange={(e) => setValue(e.target.value)}
            sx={{ mt: 1 }}
            slotProps={{ inputLabel: { shrink: true } }}
          />
        </DialogContent>
        <DialogActions sx={{ px: 3, pb: 2.5, gap: 1 }}>
          <Button variant="outlined" color="inherit" onClick={onCancel}>
            Cancel
          </Button>
          <Button type="submit" variant="contained">
            OK
          </Button>
        </DialogActions>
      </form>
    </Dialog>
  );
}
