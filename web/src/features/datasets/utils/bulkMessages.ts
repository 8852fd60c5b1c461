// What the data set page says after sources were made from picked files; null when every file
// was read. No React.

export function bulkMessage(kind: 'create' | 'add', files: number, ok: number, failures: number): string | null {
  if (kind === 'create') {
    if (ok === 0)
      return 'Could not read any of the selected files — check they are valid and not open in another program.';
    if (failures > 0)
      return `Created the group with ${ok} of ${files} files — ${failures} could not be read. Re-link them from the group's Members tab.`;
    return null;
  }
  if (failures === 0) return null;
  return `Added ${files} file${files === 1 ? '' : 's'} — ${ok} mapped, ${failures} could not be read (resolve in the group's Differences tab).`;
}
