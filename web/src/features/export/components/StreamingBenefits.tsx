// What the export dialog says of streamed exports.

import { Box, Typography } from '@mui/material';

export function StreamingBenefits() {
  return (
    <Box>
      <Typography variant="subtitle2">Streaming Export Benefits:</Typography>
      <Typography variant="caption" color="text.secondary" component="ul" sx={{ m: 0, pl: 2.5 }}>
        <li>Memory efficient - processes data in small chunks</li>
        <li>Better progress tracking</li>
        <li>No timeout issues on large files</li>
        <li>Supports files larger than available RAM</li>
      </Typography>
    </Box>
  );
}
