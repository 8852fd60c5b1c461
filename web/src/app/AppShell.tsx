// The root of every page: theme, then the providers in their fixed order (identity client,
// sign-in state, busy activities, router, updates), then the update prompt, the configuration
// mismatch banner and the client picker gate around the page; the program's notices show over
// whatever page opens first, and the uploads they say were paused join the paused uploads; the
// window's question before it closes or restarts shows over everything.

import { CssBaseline, ThemeProvider } from '@mui/material';
import type { ComponentType } from 'react';
import { ClientPickerGate } from '../features/auth/components/ClientPicker';
import { AuthProvider } from '../lib/session/AuthProvider';
import { IdentityClientProvider } from '../lib/session/IdentityClientProvider';
import { ConfigMismatchBanner } from '../features/config/components/ConfigMismatchBanner';
import { CloseQuestionDialog } from '../features/closing/components/CloseQuestionDialog';
import { NativeNotices } from '../features/notices/components/NativeNotices';
import { UpdatePrompt } from '../features/updates/components/UpdatePrompt';
import { UpdateProvider } from '../features/updates/hooks/UpdateProvider';
import { ActivityProvider } from '../lib/activity/ActivityProvider';
import { SpaRouterProvider } from '../lib/router/SpaRouter';
import { theme } from '../lib/theme';
import { keepPausedUploads } from './hooks/pausedUploads';

export function AppShell<P extends object>({ page: Page, pageProps }: { page: ComponentType<P>; pageProps: P }) {
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <IdentityClientProvider>
        <AuthProvider>
          <ActivityProvider>
            <SpaRouterProvider>
              <UpdateProvider>
                <UpdatePrompt />
                <ConfigMismatchBanner />
                <NativeNotices keepPausedUploads={keepPausedUploads} />
                <CloseQuestionDialog />
                <ClientPickerGate>
                  <Page {...pageProps} />
                </ClientPickerGate>
              </UpdateProvider>
            </SpaRouterProvider>
          </ActivityProvider>
        </AuthProvider>
      </IdentityClientProvider>
    </ThemeProvider>
  );
}
