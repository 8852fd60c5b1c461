// Cleaning steps of a protected column (the `extract` option) in words, as the data set report
// prints them: "remove first 3", "keep last 10", remove prefix shape Letter·Letter·Number. No React.

import { isPlainObject } from '../../../lib/model/storedSources';

type Step = Record<string, unknown>;

export function getCleaningSteps(options: Record<string, unknown> | null | undefined): Step[] {
  const extract = options?.extract;
  if (extract === undefined || extract === null) return [];
  if (Array.isArray(extract)) return extract.filter(isPlainObject);
  return isPlainObject(extract) ? [extract] : [];
}

function describeShape(mask: string): string {
  if (!mask) return '(empty)';
  return [...mask].map((c) => (c === 'A' ? 'Letter' : c === '0' ? 'Number' : 'Any')).join('·');
}

const given = (v: unknown) => v !== undefined && v !== null;

function describeCleaningStep(step: Step): string {
  switch (step.mode) {
    case 'range':
      if (!given(step.length)) return `remove first ${step.start}`;
      if (Number(step.start) === 0) return `keep first ${step.length}`;
      return `keep ${step.length} from position ${Number(step.start) + 1}`;
    case 'tail':
      return given(step.length) ? `keep last ${step.length}` : `remove last ${step.skip}`;
    case 'strip': {
      const pattern = String(step.pattern ?? '');
      const what = step.patternType === 'mask' ? `shape ${describeShape(pattern)}` : `"${pattern}"`;
      return `remove ${step.side} ${what}`;
    }
    default:
      return String(step.mode);
  }
}

export const describeCleaningSteps = (steps: Step[]) => steps.map(describeCleaningStep).join(', then ');
