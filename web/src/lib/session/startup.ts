// Starting the identity client once per page: the embedded configuration is checked, the client
// configured from it, then telemetry set up (a telemetry failure only warns). The outcome is the
// state the identity provider offers.

import { buildIdentityConfig, validateEmbeddedConfig, type EmbeddedConfig } from '../config/embeddedConfig';
import { logger } from '../telemetry/logger';
import { startTelemetry } from '../telemetry/startup';
import { configureIdentityClient } from './identityClient';

export interface IdentityClientState {
  isConfigured: boolean;
  isLoading: boolean;
  error: string | null;
}

const CONFIGURE_FAILED = 'Failed to configure the identity client';

async function start(): Promise<IdentityClientState> {
  let config: EmbeddedConfig;
  try {
    config = await validateEmbeddedConfig();
    configureIdentityClient(buildIdentityConfig(config));
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : CONFIGURE_FAILED;
    logger.error('Identity client configuration failed:', error);
    return { isConfigured: false, isLoading: false, error: message };
  }
  try {
    await startTelemetry(config);
  } catch (error) {
    logger.warn('Telemetry setup skipped:', error);
  }
  return { isConfigured: true, isLoading: false, error: null };
}

let started: Promise<IdentityClientState> | null = null;

export function startIdentityClient(): Promise<IdentityClientState> {
  started ??= start();
  return started;
}
