// Texts of the update prompt and button. Pure; no React.

import type { LastUpdateResult, UpdateProgress } from '../../../lib/native/generated';
import { formatBytes } from '../../../lib/text/bytes';

const MANAGED_ADVICE = 'Updates on this computer are installed by your IT team — let them know.';
const SELF_ADVICE =
  'You can try again; if it keeps failing, your IT team may need to allow the update on this machine.';

export function failureText(last: LastUpdateResult, managed: boolean): string {
  const to = last.attempted_version ? ` to ${last.attempted_version}` : '';
  const still = last.current_version ?? 'the previous version';
  return `The last update${to} didn't apply — you're still on ${still}. ${managed ? MANAGED_ADVICE : SELF_ADVICE}`;
}

export function offerText(version: string, managed: boolean): string {
  return managed
    ? `Version ${version} has been released. This computer uses an installation managed by your IT team, so the app can't update itself — pass the version number on to them and they can deploy it.`
    : `Version ${version} is ready to install. The app will restart to apply it — do it now or later.`;
}

// `later`: the refusal is only for now: the package did not arrive intact at this start's check.
export function updateButtonText(
  version: string,
  managed: boolean,
  refused = false,
  waiting = false,
  later = false,
): { label: string; tooltip: string } {
  if (refused && later) return { label: 'Update delayed', tooltip: notDownloadedText(version) };
  // A refused package is not offered again: the button opens the refusal and what to do.
  if (refused)
    return {
      label: 'Update refused',
      tooltip: `The package for version ${version} was refused — nothing was installed`,
    };
  if (waiting) return { label: 'Restart pending', tooltip: waitingText(version) };
  return managed
    ? {
        label: 'New version',
        tooltip: `Version ${version} has been released — your IT team installs updates on this computer`,
      }
    : { label: 'Update available', tooltip: `Version ${version} is available` };
}

export function successText(last: LastUpdateResult): string {
  const to = last.current_version ?? last.attempted_version;
  return `Kestrow Vantel Tabulo has been updated${to ? ` to version ${to}` : ''}.`;
}

// The one sentence while an installed update waits for the running work before the restart.
export function waitingText(version: string | null): string {
  return `Version ${version ?? 'the new version'} is installed. The app restarts by itself as soon as the running work has finished.`;
}

// An offered package that did not arrive intact, however often this start's check downloaded it.
export function notDownloadedText(version: string | null): string {
  return `Version ${version ?? 'the new version'} could not be downloaded intact, so it is not offered for installing; nothing was installed and the app is unchanged. The app tries again at its next start.`;
}

export function refusedText(version: string | null, later = false): string {
  if (later) return notDownloadedText(version);
  return `The update package${version ? ` for version ${version}` : ''} was refused, so nothing was installed and the app is unchanged.`;
}

// The line under the offer while an installation runs, and the share of the download done (null
// while it is not known).
export function progressText(p: UpdateProgress, version: string | null): { text: string; percent: number | null } {
  const v = version ?? p.version;
  switch (p.status) {
    case 'downloading': {
      if (p.total_bytes > 0) {
        const percent = Math.min(100, Math.floor((p.received_bytes / p.total_bytes) * 100));
        return {
          text: `Downloading version ${v}: ${percent}% (${formatBytes(p.received_bytes)} of ${formatBytes(p.total_bytes)})`,
          percent,
        };
      }
      return { text: `Downloading version ${v}: ${formatBytes(p.received_bytes)}`, percent: null };
    }
    case 'installing':
      return { text: `Installing version ${v}…`, percent: null };
    case 'waiting':
      return { text: waitingText(v), percent: 100 };
    default:
      return { text: '', percent: null };
  }
}
