// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { failureText, offerText, updateButtonText } from './updateText';

describe('update texts', () => {
  it.each([
    [
      { status: 'failed' as const, attempted_version: null, current_version: null },
      false,
      "The last update didn't apply — you're still on the previous version. You can try again; if it keeps failing, your IT team may need to allow the update on this machine.",
    ],
    [
      { status: 'failed' as const, attempted_version: '2.26.0', current_version: '2.25.0' },
      true,
      "The last update to 2.26.0 didn't apply — you're still on 2.25.0. Updates on this computer are installed by your IT team — let them know.",
    ],
  ])('a failed attempt %#', (last, managed, text) => {
    expect(failureText(last, managed)).toBe(text);
  });

  it('an offer tells a managed installation to ask IT', () => {
    expect(offerText('2.26.0', false)).toBe(
      'Version 2.26.0 is ready to install. The app will restart to apply it — do it now or later.',
    );
    expect(offerText('2.26.0', true)).toContain("so the app can't update itself");
    expect(updateButtonText('2.26.0', true)).toEqual({
      label: 'New version',
      tooltip: 'Version 2.26.0 has been released — your IT team installs updates on this computer',
    });
    expect(updateButtonText('2.26.0', false).label).toBe('Update available');
    // A refused package is not offered again, managed installation or not.
    expect(updateButtonText('2.26.0', false, true).label).toBe('Update refused');
    expect(updateButtonText('2.26.0', true, true).label).toBe('Update refused');
  });
});
