// Every page of the app by key: the route switch and the static page files both take their page
// components from here. Pages that have not landed yet stand in with a notice.

import type { ComponentType } from 'react';
import { ConfirmResetPasswordPage } from '../features/auth/components/ConfirmResetPasswordPage';
import { ForgotPasswordPage } from '../features/auth/components/ForgotPasswordPage';
import { LoginPage } from '../features/auth/components/LoginPage';
import { MfaChallengePage } from '../features/auth/components/MfaChallengePage';
import { NewPasswordPage } from '../features/auth/components/NewPasswordPage';
import { DecryptPage } from '../features/decrypt/components/DecryptPage';
import { DebugAuthPage } from '../features/diagnostics/components/DebugAuthPage';
import { EnvTestPage } from '../features/diagnostics/components/EnvTestPage';
import { ConnectionsPage } from '../features/connections/components/ConnectionsPage';
import { DataSetEditPage } from '../features/datasets/components/DataSetEditPage';
import { UploadsPage } from '../features/uploads/components/UploadsPage';
import { TabuloMain } from '../features/datasets/components/TabuloMain';
import { GroupPage } from '../features/groups/components/GroupPage';
import { HomePage } from '../features/home/components/HomePage';
import { SettingsBox, SettingsDialog } from '../features/settings/components/SettingsDialog';
import { UpdateButton } from '../features/updates/components/UpdateButton';
import { DataSourceEditPage } from '../features/sources/components/DataSourceEditPage';
import type { PageKey } from '../lib/router/routes';
import { PageGuard } from './PageGuard';

const Home = () => <HomePage updateButton={<UpdateButton />} settings={<SettingsDialog />} />;
const Tabulo = () => <TabuloMain settingsBox={(p) => <SettingsBox {...p} />} />;
const guarded = (page: ComponentType<{ isAuthenticated: boolean }>) => () => <PageGuard page={page} />;

export const PAGES: Record<Exclude<PageKey, 'fallback'>, ComponentType> = {
  home: Home,
  login: LoginPage,
  mfaChallenge: MfaChallengePage,
  forgotPassword: ForgotPasswordPage,
  confirmResetPassword: ConfirmResetPasswordPage,
  newPassword: NewPasswordPage,
  debugAuth: DebugAuthPage,
  envTest: EnvTestPage,
  tabulo: Tabulo,
  decrypt: guarded(DecryptPage),
  connections: ConnectionsPage,
  uploads: UploadsPage,
  dataset: guarded(DataSetEditPage),
  group: guarded(GroupPage),
  datasource: guarded(DataSourceEditPage),
};
