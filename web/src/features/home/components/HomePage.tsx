// The first page a signed-in user sees: the header with client, update, tools, settings and
// sign-out, and the three ways in (extract, upload, decrypt). Signed-out visitors go to the
// sign-in page.

import ArrowForward from '@mui/icons-material/ArrowForward';
import CloudUploadOutlined from '@mui/icons-material/CloudUploadOutlined';
import LockOpenOutlined from '@mui/icons-material/LockOpenOutlined';
import StorageOutlined from '@mui/icons-material/StorageOutlined';
import { Box, Button, Card, CardActionArea, CardContent, Grid, Stack, Typography } from '@mui/material';
import { alpha } from '@mui/material/styles';
import { type ReactNode } from 'react';
import { accents } from '../../../lib/theme';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { PageFrame } from '../../../components/PageFrame';
import { ROUTES } from '../../../lib/router/routes';
import { ClientBadge } from '../../../components/ClientBadge';
import { ToolsMenu } from './ToolsMenu';
import { useHomePage } from '../hooks/useHomePage';

const WELCOME = 'Welcome to Kestrow Vantel';

interface Entry {
  title: string;
  description: string;
  route: string;
  accent: string;
  icon: ReactNode;
}

const ENTRIES: Entry[] = [
  {
    title: 'Extract Data',
    description: 'Create and manage data extraction datasets with database and file sources.',
    route: ROUTES.tabulo,
    accent: accents.blue,
    icon: <StorageOutlined />,
  },
  {
    title: 'Upload Data',
    description: 'Upload encrypted data archives to the cloud and manage upload history.',
    route: ROUTES.uploads,
    accent: accents.green,
    icon: <CloudUploadOutlined />,
  },
  {
    title: 'Decrypt Data',
    description: 'Decrypt columns in encrypted CSV files using AWS KMS and optional password.',
    route: ROUTES.decrypt,
    accent: accents.purple,
    icon: <LockOpenOutlined />,
  },
];

function EntryCard({ entry, onOpen }: { entry: Entry; onOpen: () => void }) {
  return (
    <Card
      sx={{
        height: '100%',
        borderTop: `4px solid ${entry.accent}`,
        transition: 'box-shadow 120ms, border-color 120ms',
        '&:hover': { boxShadow: '0 8px 24px rgba(15, 23, 42, 0.08)' },
      }}
    >
      <CardActionArea
        onClick={onOpen}
        sx={{
          height: '100%',
          alignItems: 'stretch',
          '&.Mui-focusVisible': { outline: `3px solid ${alpha(entry.accent, 0.5)}`, outlineOffset: -3 },
        }}
        data-testid={`home-entry-${entry.route}`}
      >
        <CardContent sx={{ p: 3, height: '100%', display: 'flex', flexDirection: 'column', gap: 1.5 }}>
          <Box
            sx={{
              width: 44,
              height: 44,
              borderRadius: 2,
              display: 'grid',
              placeItems: 'center',
              color: entry.accent,
              bgcolor: alpha(entry.accent, 0.1),
            }}
          >
            {entry.icon}
          </Box>
          <Typography variant="h4" component="h2">
            {entry.title}
          </Typography>
          <Typography variant="body2" color="text.secondary" sx={{ flexGrow: 1 }}>
            {entry.description}
          </Typography>
          <Typography
            variant="body2"
            component="span"
            sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, color: entry.accent, fontWeight: 600 }}
          >
            Open
            <ArrowForward sx={{ fontSize: 18 }} />
          </Typography>
        </CardContent>
      </CardActionArea>
    </Card>
  );
}

// The header's update button and settings dialog come from other features; app/pages.tsx hands
// them in.
interface HomePageProps {
  updateButton?: ReactNode;
  settings?: ReactNode;
}

export function HomePage({ updateButton, settings }: HomePageProps) {
  const { isAuthenticated, isLoading, mounted, navigate, signOut } = useHomePage();

  if (isLoading) return <CenteredSpinner fullScreen />;
  if (!isAuthenticated) return null;
  if (!mounted)
    return (
      <PageFrame pageTitle="Home">
        <Typography variant="h2" component="h1">
          {WELCOME}
        </Typography>
        <Typography color="text.secondary">Loading...</Typography>
      </PageFrame>
    );

  return (
    <PageFrame
      pageTitle="Home"
      actions={
        <>
          <ClientBadge />
          {updateButton}
          <ToolsMenu />
          {settings}
          <Button variant="outlined" onClick={signOut} data-testid="sign-out">
            Sign Out
          </Button>
        </>
      }
    >
      <Stack spacing={1} sx={{ mb: 4 }}>
        <Typography variant="h2" component="h1">
          {WELCOME}
        </Typography>
        <Typography variant="subtitle1">Select an option to get started.</Typography>
      </Stack>
      <Grid container spacing={3}>
        {ENTRIES.map((entry) => (
          <Grid key={entry.route} size={{ xs: 12, sm: 6, md: 4 }}>
            <EntryCard entry={entry} onOpen={() => navigate(entry.route)} />
          </Grid>
        ))}
      </Grid>
    </PageFrame>
  );
}
