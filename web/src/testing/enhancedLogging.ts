// For tests: turns the page's enhanced logging on or off as the program does, by the shell's
// answer to "telemetry_set_enhanced_logging". The test's own shell (and what it recorded) stays.

import { setEnhancedLogging } from '../lib/telemetry/client';
import { answerWith, installFakeShell } from './fakeShell';

export async function enhancedLogging(on: boolean): Promise<void> {
  const own = window.__TABULO_INTERNALS__;
  installFakeShell({
    telemetry_set_enhanced_logging: () => answerWith('telemetry_set_enhanced_logging', { enhanced: on }),
  });
  try {
    await setEnhancedLogging(on ? 1 : null);
  } finally {
    if (own) window.__TABULO_INTERNALS__ = own;
    else delete window.__TABULO_INTERNALS__;
  }
}
