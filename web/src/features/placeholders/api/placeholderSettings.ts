// The settings page's access to the identifier placeholder settings held by the native side.
// Outside the desktop shell the built-in lists are shown and saving is refused.

import { hasShellInterface } from '../../../lib/desktopShell';
import {
  invokeCommand,
  type IdentifierPlaceholderSettings,
  type PlaceholderSettingsResult,
} from '../../../lib/native/invoke';
import { builtInPlaceholders } from '../utils/placeholderLists';

const PLACEHOLDERS_UNAVAILABLE = 'Identifier placeholders are only available in the desktop app.';

const inShell = hasShellInterface;

// Failures pass through unchanged.
const bare = { noFailureLine: true } as const;

export async function getPlaceholderSettings(): Promise<PlaceholderSettingsResult> {
  if (!inShell())
    return { settings: builtInPlaceholders(), defaults: builtInPlaceholders(), settingsPath: null, error: null };
  return invokeCommand('get_identifier_placeholder_settings', {}, bare);
}

// Answers the settings as the native side stored them.
export async function setPlaceholderSettings(
  settings: IdentifierPlaceholderSettings,
): Promise<IdentifierPlaceholderSettings> {
  if (!inShell()) throw new Error(PLACEHOLDERS_UNAVAILABLE);
  return invokeCommand('set_identifier_placeholder_settings', { settings }, bare);
}
