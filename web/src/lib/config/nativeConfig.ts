// The native "config.json" as `load_config` answers it (kept once per page, with a fallback that
// never fails), and the check whether it names another user pool than the web app's own
// configuration. No React.

import { isDesktopShell } from '../desktopShell';
import { checkedAnswer } from '../native/answerCheck';
import { invokeCommand, type AppConfig } from '../native/invoke';
import { logger } from '../telemetry/logger';
import { fetchEmbeddedConfig, type EmbeddedConfig } from './embeddedConfig';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// "config.json" as the program reads it; outside the desktop shell the page's own "/config.json",
// read as the program reads it.
async function loadConfig(): Promise<AppConfig> {
  if (!isDesktopShell()) {
    try {
      const res = await fetch('/config.json');
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const value: unknown = await res.json();
      if (!isRecord(value)) throw new Error('the configuration is not a JSON object');
      // The members the program reads; the others (the page's telemetry settings) are not its own.
      return checkedAnswer('load_config', {
        aws: value.aws,
        auth: value.auth,
        financialYear: value.financialYear,
        api: value.api ?? null,
      });
    } catch (error) {
      throw new Error('Failed to load config: ' + String(error));
    }
  }
  return invokeCommand('load_config', {}, { prefix: 'Failed to load config: ' });
}

const FALLBACK_NATIVE_CONFIG: AppConfig = {
  aws: {
    region: 'eu-west-2',
    cognito: { userPoolId: 'eu-west-2_KvTabulo1', userPoolClientId: '5kvtabulo0webclient0prod00' },
    kms: { keyPurpose: 'DataEncryptionQEPN' },
    s3: { bucketName: 'ERROR' },
  },
  auth: { loginWith: { username: true, email: false, phone: false } },
  financialYear: { startMonth: 4, startDay: 1 },
  api: { uploadEndpoint: 'https://api.tabulo.kestrowvantel.com', kmsEndpoint: '' },
};

let cached: Promise<AppConfig> | null = null;

export function loadNativeConfig(): Promise<AppConfig> {
  cached ??= loadConfig().then(
    (c) => c,
    (error) => {
      logger.warn('Using the built-in native configuration: load_config failed', error);
      return FALLBACK_NATIVE_CONFIG;
    },
  );
  return cached;
}

type MismatchField = 'userPoolId' | 'userPoolClientId' | 'region';

export interface ConfigMismatch {
  hasMismatch: boolean;
  httpConfig: EmbeddedConfig;
  appDataConfig: AppConfig | null;
  diffFields: MismatchField[];
}

type IdentityFields = { aws?: { region?: string; cognito?: { userPoolId?: string; userPoolClientId?: string } } };

// The identity fields, in this order, whose texts differ.
export function differingIdentityFields(a: IdentityFields, b: IdentityFields): MismatchField[] {
  const pairs: [MismatchField, unknown, unknown][] = [
    ['userPoolId', a.aws?.cognito?.userPoolId, b.aws?.cognito?.userPoolId],
    ['userPoolClientId', a.aws?.cognito?.userPoolClientId, b.aws?.cognito?.userPoolClientId],
    ['region', a.aws?.region, b.aws?.region],
  ];
  return pairs.filter(([, x, y]) => x !== y).map(([name]) => name);
}

export async function detectConfigMismatch(): Promise<ConfigMismatch | null> {
  if (!isDesktopShell()) return null;
  try {
    let httpConfig: EmbeddedConfig;
    try {
      httpConfig = await fetchEmbeddedConfig();
    } catch (error) {
      logger.warn('Failed to fetch HTTP config for mismatch detection', error);
      return null;
    }
    let appDataConfig: AppConfig;
    try {
      appDataConfig = await loadConfig();
    } catch (error) {
      logger.warn('Failed to load APPDATA config for mismatch detection:', error);
      return { hasMismatch: false, httpConfig, appDataConfig: null, diffFields: [] };
    }
    const diffFields = differingIdentityFields(httpConfig, appDataConfig);
    return { hasMismatch: diffFields.length > 0, httpConfig, appDataConfig, diffFields };
  } catch (error) {
    logger.error('Error detecting config mismatch:', error);
    return null;
  }
}

// The native side refuses to save while an installed configuration is in force (saving would
// change nothing): the banner then says so in plain words.
export function installedConfigInForce(message: string): boolean {
  return /installed configuration .* is in force/.test(message);
}
