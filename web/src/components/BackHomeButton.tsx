// The back arrow at the left of a page header that leads to the home page.

import ArrowBack from '@mui/icons-material/ArrowBack';
import { IconButton, Tooltip } from '@mui/material';
import { ROUTES } from '../lib/router/routes';
import { useSpaRouter } from '../lib/router/SpaRouter';

export function BackHomeButton() {
  const { navigate } = useSpaRouter();
  return (
    <Tooltip title="Back to home">
      <IconButton aria-label="Back to home" onClick={() => navigate(ROUTES.home)} edge="start">
        <ArrowBack />
      </IconButton>
    </Tooltip>
  );
}
