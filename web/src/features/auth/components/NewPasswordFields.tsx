// "New Password" and "Confirm Password" with one show/hide switch for both, and the requirements
// box that ticks off each password rule as the user types.

import Visibility from '@mui/icons-material/Visibility';
import VisibilityOff from '@mui/icons-material/VisibilityOff';
import { Box, IconButton, InputAdornment, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import { FormField } from '../../../components/FormField';
import { PASSWORD_RULES } from '../utils/passwordRules';

interface NewPasswordFieldsProps {
  password: string;
  confirmation: string;
  onPassword: (v: string) => void;
  onConfirmation: (v: string) => void;
}

function Requirement({ met, text }: { met: boolean; text: string }) {
  return (
    <Typography
      component="li"
      variant="body2"
      sx={{ fontSize: '0.8125rem', color: met ? 'success.main' : 'text.secondary', listStyle: 'none' }}
    >
      <Box
        component="span"
        sx={{ display: 'inline-block', width: 16, fontWeight: 700, color: met ? 'success.main' : 'error.main' }}
      >
        {met ? '✓' : '✗'}
      </Box>{' '}
      {text}
    </Typography>
  );
}

export function NewPasswordFields({ password, confirmation, onPassword, onConfirmation }: NewPasswordFieldsProps) {
  const [visible, setVisible] = useState(false);
  const type = visible ? 'text' : 'password';
  const toggle = (
    <InputAdornment position="end">
      <IconButton
        aria-label={visible ? 'Hide passwords' : 'Show passwords'}
        aria-pressed={visible}
        onClick={() => setVisible((v) => !v)}
        edge="end"
        size="small"
      >
        {visible ? <VisibilityOff fontSize="small" /> : <Visibility fontSize="small" />}
      </IconButton>
    </InputAdornment>
  );
  return (
    <Stack spacing={2}>
      <FormField
        label="New Password"
        name="new-password"
        type={type}
        autoComplete="new-password"
        placeholder="Enter new password"
        required
        value={password}
        onChange={(e) => onPassword(e.target.value)}
        endAdornment={toggle}
        inputProps={{ 'data-testid': 'new-password' }}
      />
      <FormField
        label="Confirm Password"
        name="confirm-password"
        type={type}
        autoComplete="new-password"
        placeholder="Re-enter password"
        required
        value={confirmation}
        onChange={(e) => onConfirmation(e.target.value)}
        inputProps={{ 'data-testid': 'confirm-password' }}
      />
      {password && (
        <Box
          data-testid="password-requirements"
          sx={{ border: 1, borderColor: 'divider', borderRadius: 2, bgcolor: '#f8fafc', px: 1.5, py: 1.25 }}
        >
          <Typography variant="body2" sx={{ fontWeight: 600, mb: 0.75 }}>
            Password Requirements:
          </Typography>
          <Box
            component="ul"
            sx={{
              m: 0,
              p: 0,
              display: 'grid',
              gridTemplateColumns: { xs: '1fr', sm: 'auto auto' },
              justifyContent: 'space-between',
              columnGap: 2,
              rowGap: 0.25,
              whiteSpace: { sm: 'nowrap' },
            }}
          >
            {PASSWORD_RULES.map((rule) => (
              <Requirement key={rule.label} met={rule.holds(password)} text={rule.label} />
            ))}
            {confirmation && (
              <Requirement
                met={password === confirmation}
                text={password === confirmation ? 'Passwords match' : 'Passwords do not match'}
              />
            )}
          </Box>
        </Box>
      )}
    </Stack>
  );
}
