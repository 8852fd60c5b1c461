// The program's "config.json": saving the page's own configuration over it.

import type { EmbeddedConfig } from '../../../lib/config/embeddedConfig';
import { invokeCommand, type AppConfigInput } from '../../../lib/native/invoke';
import { logger } from '../../../lib/telemetry/logger';

// The page's configuration is sent as it is: the program reads its known fields and refuses one
// that lacks a field it needs, naming the field.
export async function saveConfig(config: EmbeddedConfig): Promise<void> {
  await invokeCommand(
    'save_config',
    { config: config as AppConfigInput },
    {
      prefix: 'Failed to save config: ',
      guard: 'Saving config is only available in the desktop application',
    },
  );
  logger.info('Config saved successfully');
}
