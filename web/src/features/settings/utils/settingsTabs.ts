// The settings dialog's sections and the keys that move between their tabs. Pure; no React.

export const SETTINGS_TABS = [
  { id: 'diagnostics', label: 'Diagnostics & logs' },
  { id: 'templates', label: 'Shared templates' },
  { id: 'identifiers', label: 'Identifier placeholders' },
  { id: 'network', label: 'Network & proxy' },
] as const;

export type SettingsTabId = (typeof SETTINGS_TABS)[number]['id'];

// The tab that a key selects from tab `index` of `count`, wrapping around; null for other keys.
export function tabAfterKey(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowUp':
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
