// Texts of the update prompt and button. Pure; no React.

import type { LastUpdateResult } from '../../../lib/native/generated';

const MANAGED_ADVICE = 'Updates on this computer are installed by your IT team — let them know.';
const SELF_ADVICE = 'You can try again; if it keeps failing, your IT team may need to allow the update on this machine.';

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

export function updateButtonText(version: string, managed: boolean): { label: string; tooltip: string } {
  return managed
    ? { label: 'New version', tooltip: `Version ${version} has been released — your IT team installs updates on this computer` }
    : { label: 'Update available', tooltip: `Version ${version} is available` };
}
