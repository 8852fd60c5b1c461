// "Trust server certificate" with the warning that goes with it, as the connection form and the CSV
// import page offer it for SQL Server.

import { Box, Checkbox, FormControlLabel, Typography } from '@mui/material';

export function TrustCertificateField({
  checked,
  onChange,
  testId,
  sx,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  testId: string;
  sx?: object;
}) {
  return (
    <Box sx={sx} data-testid={testId}>
      <FormControlLabel
        control={<Checkbox checked={checked} onChange={(e) => onChange(e.target.checked)} />}
        label="Trust server certificate"
      />
      <Typography variant="body2" color="text.secondary" sx={{ ml: 4 }}>
        Skips TLS certificate validation. Leave off unless connecting to a SQL Server with a self-signed certificate —
        enabling it weakens protection against man-in-the-middle attacks.
      </Typography>
    </Box>
  );
}
