// Identifier placeholder settings as the pages handle them: the built-in lists, the two kinds with
// their labels, help texts and rule explanations, and the list <-> text conversions of the editors.
// Pure; no React.

import type { IdentifierPlaceholderSettings, PatternPlaceholders } from '../../../lib/native/generated';

export type PlaceholderKind = 'nhs_number' | 'patient_id';

export const BUILT_IN_PLACEHOLDERS: IdentifierPlaceholderSettings = {
  nhs_number: { values: ['0000000000', '9999999999'], repeatedCharacterRule: true },
  patient_id: {
    values: ['NULL', 'NONE', 'N/A', 'NA', 'UNKNOWN', 'NOT KNOWN', 'NOTKNOWN', '-', '0'],
    repeatedCharacterRule: true,
  },
};

export const builtInPlaceholders = (): IdentifierPlaceholderSettings => structuredClone(BUILT_IN_PLACEHOLDERS);

interface KindInfo {
  kind: PlaceholderKind;
  label: string;
  help: string;
  ruleLabel: string;
}

// In display order.
export const PLACEHOLDER_KINDS: KindInfo[] = [
  {
    kind: 'nhs_number',
    label: 'NHS number',
    help: 'Compared after spaces, dashes and an “NHS” prefix are removed, so 000 000 0000 matches 0000000000.',
    ruleLabel: 'Ten copies of the same digit (1111111111, 2222222222…) are placeholders',
  },
  {
    kind: 'patient_id',
    label: 'Local patient ID (MRN, hospital number)',
    help: 'Compared after spaces are removed and letters upper-cased, so “not known” matches NOTKNOWN.',
    ruleLabel: 'A value made of one repeated character (000000, XXXXXXX) is a placeholder',
  },
];

// Split at every line break and comma, each piece trimmed, empty pieces dropped.
export function parsePlaceholderList(text: string): string[] {
  return text
    .split(/\r\n|\r|\n|,/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

// One entry per line; an absent list gives the empty text.
export function formatPlaceholderList(values: string[] | null | undefined): string {
  return (values ?? []).join('\n');
}

export type PlaceholderTexts = Record<PlaceholderKind, string>;

export function textsOf(settings: IdentifierPlaceholderSettings): PlaceholderTexts {
  return {
    nhs_number: formatPlaceholderList(settings.nhs_number.values),
    patient_id: formatPlaceholderList(settings.patient_id.values),
  };
}

// The settings to save: each kind's values replaced by its split edit text, rules kept.
export function settingsFromTexts(
  settings: IdentifierPlaceholderSettings,
  texts: PlaceholderTexts,
): IdentifierPlaceholderSettings {
  const kind = (k: PlaceholderKind): PatternPlaceholders => ({
    ...settings[k],
    values: parsePlaceholderList(texts[k]),
  });
  return { nhs_number: kind('nhs_number'), patient_id: kind('patient_id') };
}
