// The version badge of the settings dialog: the update state as a short label, a tone and the
// longer text of its tooltip. Pure; no React.

import type { CheckState } from '../../updates/hooks/UpdateProvider';
import { notDownloadedText, waitingText } from '../../updates/utils/updateText';

export type Tone = 'neutral' | 'info' | 'good' | 'warn';

interface UpdateStatus {
  label: string;
  tone: Tone;
  text: string;
}

// `refused`: the offered package was refused for its signature (it is not offered again);
// `waiting`: it is installed and the restart waits for the running work; `later`: the package did
// not arrive intact at this start's check (it is tried again at the next).
export function updateStatus(
  checkState: CheckState,
  version: string | null,
  managed: boolean,
  refused = false,
  waiting = false,
  later = false,
): UpdateStatus {
  if (checkState === 'available' && refused && later)
    return { label: 'update delayed', tone: 'warn', text: notDownloadedText(version) };
  if (checkState === 'available' && refused)
    return {
      label: 'update refused',
      tone: 'warn',
      text: `The package for ${version ? `version ${version}` : 'the new version'} was refused, so nothing was installed. Do not install it by other means: tell your IT team.`,
    };
  if (checkState === 'available' && waiting)
    return { label: 'restart pending', tone: 'info', text: waitingText(version) };
  switch (checkState) {
    case 'checking':
      return { label: 'checking…', tone: 'neutral', text: 'Checking for updates…' };
    case 'available': {
      let text: string;
      if (managed)
        text = version
          ? `Version ${version} has been released. Updates on this computer are installed by your IT team — give them this version number.`
          : 'A newer version has been released. Updates on this computer are installed by your IT team.';
      else
        text = version
          ? `Version ${version} is available — use the Update button in the header to install it.`
          : 'An update is available — use the Update button in the header to install it.';
      return { label: 'update available', tone: 'info', text };
    }
    case 'up-to-date':
      return { label: 'up to date', tone: 'good', text: 'This is the latest version.' };
    case 'error':
      return {
        label: 'update check failed',
        tone: 'warn',
        text: 'Could not check for updates on this computer. Try the connection test under Network & proxy if this keeps happening.',
      };
  }
}

// The badge's tooltip: the status text, and where a managed installation lives.
export function badgeTooltip(status: UpdateStatus | null, managed: boolean, installDir: string | null): string {
  let text = status?.text ?? '';
  if (managed && installDir) text += `\nInstalled for all users at ${installDir}`;
  return text;
}
