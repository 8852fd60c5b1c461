// The "Identifier placeholders" tab: per identifier kind the values that mean "no identifier",
// one per line, and the repeated-character rule; saved for every later export.

import { Box, Button, Checkbox, FormControlLabel, FormLabel, Grid, Stack, TextField, Typography } from '@mui/material';
import { inputTestId } from '../../../components/selectTestId';
import { BusyButton } from '../../../components/BusyButton';
import { MessageLine } from '../../../components/MessageLine';
import { usePlaceholderSettings } from '../../placeholders/hooks/usePlaceholderSettings';
import { PLACEHOLDER_KINDS } from '../../placeholders/utils/placeholderLists';
import { PanelHeading } from './PanelHeading';

export function PlaceholdersPanel() {
  const p = usePlaceholderSettings();
  if (!p.settings || !p.defaults)
    return (
      <Typography variant="body2" color={p.loadError ? 'error' : 'text.secondary'} data-testid="placeholders-loading">
        {p.loadError ?? 'Loading…'}
      </Typography>
    );
  const settings = p.settings;
  return (
    <>
      <PanelHeading title="Identifier placeholders">
        Values a source system writes when it has no real identifier. They apply to every column using the pattern, in
        every data source and source group, and are exported as a placeholder token (<code>placeholder: true</code>)
        instead of a pseudonym. Empty cells are always exported as empty. One value per line.
      </PanelHeading>
      {p.loadError && (
        <Box sx={{ mb: 2.5 }}>
          <MessageLine message={`${p.loadError} Exports will not run until this is saved again.`} />
        </Box>
      )}
      <Grid container spacing={3}>
        {PLACEHOLDER_KINDS.map((k) => (
          <Grid key={k.kind} size={{ xs: 12, md: 6 }}>
            <Stack spacing={1} sx={{ height: '100%' }}>
              <FormLabel
                htmlFor={`placeholders-${k.kind}`}
                sx={{ fontWeight: 600, fontSize: '0.875rem', color: 'text.primary' }}
              >
                {k.label}
              </FormLabel>
              <TextField
                id={`placeholders-${k.kind}`}
                multiline
                rows={5}
                value={p.texts[k.kind]}
                onChange={(e) => p.setText(k.kind, e.target.value)}
                helperText={k.help}
                slotProps={{
                  htmlInput: { spellCheck: false, 'data-testid': `placeholders-${k.kind}` },
                  input: { sx: { fontFamily: "'DejaVu Sans Mono', ui-monospace, monospace", fontSize: '0.875rem' } },
                  formHelperText: { sx: { mx: 0.25, mt: 0.75 } },
                }}
              />
              <FormControlLabel
                sx={{ alignItems: 'flex-start', mx: 0, gap: 1 }}
                control={
                  <Checkbox
                    checked={settings[k.kind].repeatedCharacterRule}
                    onChange={(e) => p.setRule(k.kind, e.target.checked)}
                    sx={{ p: 0.5, mt: -0.25 }}
                    slotProps={{ input: inputTestId(`placeholders-${k.kind}-rule`) }}
                  />
                }
                label={<Typography variant="body2">{k.ruleLabel}</Typography>}
              />
            </Stack>
          </Grid>
        ))}
      </Grid>
      <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', mt: 3, flexWrap: 'wrap', rowGap: 1 }}>
        <BusyButton
          variant="contained"
          size="small"
          busy={p.saving}
          busyLabel="Saving…"
          onClick={p.save}
          data-testid="placeholders-save"
        >
          Save
        </BusyButton>
        <Button
          variant="outlined"
          size="small"
          disabled={p.saving}
          onClick={p.restoreDefaults}
          data-testid="placeholders-defaults"
        >
          Restore defaults
        </Button>
        {p.saved && (
          <Typography
            variant="body2"
            role="status"
            sx={{ color: 'success.main', fontWeight: 600 }}
            data-testid="placeholders-saved"
          >
            Saved. Applies to the next export.
          </Typography>
        )}
        {p.saveError && (
          <Typography variant="body2" role="alert" sx={{ color: 'error.main' }} data-testid="placeholders-error">
            {p.saveError}
          </Typography>
        )}
      </Stack>
    </>
  );
}
