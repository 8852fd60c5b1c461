// The web app's own configuration "/config.json", embedded in the program: loading it once (with a
// built-in fallback), checking the identity fields, and the identity client's configuration built
// from it. No React.

import { logger } from '../telemetry/logger';

interface LoginWith {
  username: boolean;
  email: boolean;
  phone: boolean;
}

export interface EmbeddedConfig {
  aws?: {
    region?: string;
    cognito?: { userPoolId?: string; userPoolClientId?: string; userPoolEndpoint?: string };
    kms?: { keyPurpose?: string };
    s3?: { bucketName?: string };
  };
  auth?: { loginWith?: Partial<LoginWith> };
  financialYear?: { startMonth?: number; startDay?: number };
  api?: { uploadEndpoint?: string; kmsEndpoint?: string };
  telemetry?: { enabled?: boolean; endpoint?: string; hmacKey?: string };
  [key: string]: unknown;
}

const DEFAULT_LOGIN_WITH: LoginWith = { username: true, email: false, phone: false };

// The deployment's pool, used when "/config.json" cannot be read.
const FALLBACK_EMBEDDED_CONFIG: EmbeddedConfig = {
  aws: {
    region: 'eu-west-2',
    cognito: { userPoolId: 'eu-west-2_KvTabulo1', userPoolClientId: '5kvtabulo0webclient0prod00' },
  },
  auth: { loginWith: { ...DEFAULT_LOGIN_WITH } },
  financialYear: { startMonth: 4, startDay: 1 },
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const flag = (v: unknown) => (typeof v === 'boolean' ? v : undefined);

// `o` without its members that hold no value.
function present<T extends object>(o: T): T {
  const out = { ...o };
  for (const key of Object.keys(out)) if (Reflect.get(out, key) === undefined) Reflect.deleteProperty(out, key);
  return out;
}

// The record `v` with its known members read by `read` (one of another kind is left out) and the
// others riding along unread; undefined when `v` is no record.
const part = <T extends object>(v: unknown, read: (r: Record<string, unknown>) => T) =>
  isRecord(v) ? present({ ...v, ...read(v) }) : undefined;

// The configuration read member by member.
export function readEmbeddedConfig(value: Record<string, unknown>): EmbeddedConfig {
  return present({
    ...value,
    aws: part(value.aws, (a) => ({
      region: text(a.region),
      cognito: part(a.cognito, (c) => ({
        userPoolId: text(c.userPoolId),
        userPoolClientId: text(c.userPoolClientId),
        userPoolEndpoint: text(c.userPoolEndpoint),
      })),
      kms: part(a.kms, (k) => ({ keyPurpose: text(k.keyPurpose) })),
      s3: part(a.s3, (b) => ({ bucketName: text(b.bucketName) })),
    })),
    auth: part(value.auth, (a) => ({
      loginWith: part(a.loginWith, (l) => ({ username: flag(l.username), email: flag(l.email), phone: flag(l.phone) })),
    })),
    financialYear: part(value.financialYear, (f) => ({
      startMonth: number(f.startMonth),
      startDay: number(f.startDay),
    })),
    api: part(value.api, (a) => ({ uploadEndpoint: text(a.uploadEndpoint), kmsEndpoint: text(a.kmsEndpoint) })),
    telemetry: part(value.telemetry, (t) => ({
      enabled: flag(t.enabled),
      endpoint: text(t.endpoint),
      hmacKey: text(t.hmacKey),
    })),
  });
}

// Fetches "/config.json" afresh; fails when it cannot be fetched or is not a JSON object.
export async function fetchEmbeddedConfig(): Promise<EmbeddedConfig> {
  const res = await fetch('/config.json', { cache: 'no-store' });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const value: unknown = await res.json();
  if (!isRecord(value)) throw new Error('the configuration is not a JSON object');
  return readEmbeddedConfig(value);
}

let cached: Promise<EmbeddedConfig> | null = null;

// The first result, fetched or fallback, for the life of the page.
export function loadEmbeddedConfig(): Promise<EmbeddedConfig> {
  cached ??= fetchEmbeddedConfig().catch((error) => {
    logger.warn('Using the built-in configuration: /config.json could not be read', error);
    return FALLBACK_EMBEDDED_CONFIG;
  });
  return cached;
}

const MISSING_FIELDS = 'Missing required configuration fields in static config';

export async function validateEmbeddedConfig(): Promise<EmbeddedConfig> {
  const config = await loadEmbeddedConfig();
  const c = config.aws?.cognito;
  if (!c?.userPoolId || !c.userPoolClientId || !config.aws?.region) throw new Error(MISSING_FIELDS);
  return config;
}

export interface IdentityConfig {
  Auth: {
    region: string;
    userPoolId: string;
    userPoolWebClientId: string;
    loginWith: LoginWith;
    Cognito: {
      userPoolId: string;
      userPoolClientId: string;
      region: string;
      loginWith: LoginWith;
      userPoolEndpoint?: string;
    };
  };
  app: { loginWith: LoginWith };
}

export function buildIdentityConfig(config: EmbeddedConfig): IdentityConfig {
  const given = config.auth?.loginWith;
  const loginWith: LoginWith = given ? { ...DEFAULT_LOGIN_WITH, ...given } : { ...DEFAULT_LOGIN_WITH };
  const region = config.aws?.region ?? '';
  const userPoolId = config.aws?.cognito?.userPoolId ?? '';
  const clientId = config.aws?.cognito?.userPoolClientId ?? '';
  const endpoint = config.aws?.cognito?.userPoolEndpoint;
  return {
    Auth: {
      region,
      userPoolId,
      userPoolWebClientId: clientId,
      loginWith,
      Cognito: {
        userPoolId,
        userPoolClientId: clientId,
        region,
        loginWith,
        ...(endpoint ? { userPoolEndpoint: endpoint } : {}),
      },
    },
    app: { loginWith },
  };
}
