// Configuration test ("/env-test"): the settings fixed when the web app was built, the embedded
// "/config.json" as this program serves it (secrets masked), and the identity client
// configuration built from it.

import { Stack, Typography } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { buildTimeSettings } from '../utils/buildSettings';
import { maskSecrets } from '../utils/maskSecrets';
import { DiagnosticSection, InfoLine, JsonBlock } from './DiagnosticSection';
import { useEnvTest } from '../hooks/useEnvTest';

export function EnvTestPage() {
  const { identity, loaded, loading } = useEnvTest();
  return (
    <PageFrame pageTitle="Configuration test" maxWidth="md" leading={<BackHomeButton />}>
      <Stack spacing={2.5}>
        <Typography variant="h2" component="h1">
          Configuration Test (Static Build)
        </Typography>
        <DiagnosticSection title="Environment Variables (Build Time):" testId="env-build">
          <Typography variant="body2" color="text.secondary">
            These are only available during build, not at runtime in static apps
          </Typography>
          {buildTimeSettings().map((s) => (
            <InfoLine key={s.name} label={`${s.name}:`}>
              {s.value === null ? '❌ Not set' : `✅ ${s.value}`}
            </InfoLine>
          ))}
        </DiagnosticSection>
        <DiagnosticSection title="Runtime Config (from config.json):" testId="env-runtime">
          <Typography variant="body2" sx={{ fontWeight: 600 }}>
            Loaded Config:
          </Typography>
          {loaded === null ? (
            <Typography variant="body2">Loading...</Typography>
          ) : (
            <JsonBlock value={maskSecrets(loaded)} testId="env-config" />
          )}
        </DiagnosticSection>
        <DiagnosticSection title="Identity client configuration (runtime):" testId="env-identity">
          {loading || identity === null ? (
            <Typography variant="body2">Loading configuration...</Typography>
          ) : (
            <JsonBlock value={identity} />
          )}
        </DiagnosticSection>
      </Stack>
    </PageFrame>
  );
}
