// The back arrow at the left of a page header that leads to the home page. On a page of its own
// (the CSV import and diagnostic pages) it loads the start page; on a route it navigates.

import ArrowBack from '@mui/icons-material/ArrowBack';
import { IconButton, Tooltip } from '@mui/material';
import { ROUTES } from '../lib/router/routes';
import { useSpaRouter } from '../lib/router/SpaRouter';

const onStartPage = () => ['/', '/index.html'].includes(window.location.pathname);

export function BackHomeButton() {
  const { navigate } = useSpaRouter();
  return (
    <Tooltip title="Back to home">
      <IconButton
        aria-label="Back to home"
        onClick={() => (onStartPage() ? navigate(ROUTES.home) : window.location.assign('/'))}
        edge="start"
      >
        <ArrowBack />
      </IconButton>
    </Tooltip>
  );
}
