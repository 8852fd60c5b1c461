// The settings page's access to the identifier placeholder settings held by the native side.
// Outside the desktop shell the built-in lists are shown and saving is refused.

import { settingsCommands } from '../../../lib/desktop/bridge';
import { shellInternals } from '../../../lib/desktop/core';
import type { IdentifierPlaceholderSettings, PlaceholderSettingsResult } from '../../../lib/desktop/settingsRecords';
import { builtInPlaceholders } from '../utils/placeholderLists';

export const PLACEHOLDERS_UNAVAILABLE = 'Identifier placeholders are only available in the desktop app.';

const inShell = () => shellInternals() !== undefined;

export async function getPlaceholderSettings(): Promise<PlaceholderSettingsResult> {
  if (!inShell()) return { settings: builtInPlaceholders(), defaults: builtInPlaceholders(), settingsPath: null, error: null };
  return settingsCommands.getPlaceholderSettings();
}

// Answers the settings as the native side stored them.
export async function setPlaceholderSettings(settings: IdentifierPlaceholderSettings): Promise<IdentifierPlaceholderSettings> {
  if (!inShell()) throw new Error(PLACEHOLDERS_UNAVAILABLE);
  return settingsCommands.setPlaceholderSettings(settings);
}
