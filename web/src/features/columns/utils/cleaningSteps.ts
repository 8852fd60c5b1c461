// Cleaning steps that cut a value before it is tokenised (kept in a column's `extract` option):
// reading and writing them, applying them to a sample the way the export does, describing and
// checking them; and the preview of the generalising patterns on raw values. No React.

import type { AnonOptions, AnonPattern, CleaningStep, ImportColumn } from '../../../lib/model/records';
import { isValidNhsNumber } from './identifierDetection';

export type { CleaningStep } from '../../../lib/model/records';

export type StepKind =
  'remove-first' | 'remove-last' | 'keep-first' | 'keep-last' | 'keep-from' | 'strip-prefix' | 'strip-suffix';

export const STEP_KINDS: { kind: StepKind; label: string; initial: CleaningStep }[] = [
  { kind: 'remove-first', label: 'Remove the first N characters', initial: { mode: 'range', start: 3 } },
  { kind: 'remove-last', label: 'Remove the last N characters', initial: { mode: 'tail', skip: 1 } },
  { kind: 'keep-first', label: 'Keep only the first N characters', initial: { mode: 'range', start: 0, length: 10 } },
  { kind: 'keep-last', label: 'Keep only the last N characters', initial: { mode: 'tail', skip: 0, length: 10 } },
  { kind: 'keep-from', label: 'Keep N characters from a position', initial: { mode: 'range', start: 3, length: 10 } },
  {
    kind: 'strip-prefix',
    label: 'Remove a prefix that looks like…',
    initial: { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AA0' },
  },
  {
    kind: 'strip-suffix',
    label: 'Remove a suffix that looks like…',
    initial: { mode: 'strip', side: 'suffix', patternType: 'literal', pattern: 'X' },
  },
];

export const initialStep = (kind: StepKind): CleaningStep => ({ ...STEP_KINDS.find((k) => k.kind === kind)!.initial });

export function stepKind(step: CleaningStep): StepKind {
  if (step.mode === 'range') {
    if (step.length === undefined) return 'remove-first';
    return step.start === 0 ? 'keep-first' : 'keep-from';
  }
  if (step.mode === 'tail') return step.length === undefined ? 'remove-last' : 'keep-last';
  return step.side === 'prefix' ? 'strip-prefix' : 'strip-suffix';
}

export function getCleaningSteps(options: AnonOptions | null | undefined): CleaningStep[] {
  const extract = options?.extract;
  if (extract === undefined || extract === null) return [];
  return Array.isArray(extract) ? extract : [extract];
}

function toExtractOption(steps: CleaningStep[]): CleaningStep | CleaningStep[] | undefined {
  if (steps.length === 0) return undefined;
  return steps.length === 1 ? steps[0] : steps;
}

// The options with `extract` set to the steps (removed for none); absent when nothing is left.
export function withCleaningSteps(options: AnonOptions | undefined, steps: CleaningStep[]): AnonOptions | undefined {
  const next: AnonOptions = { ...(options ?? {}) };
  const extract = toExtractOption(steps);
  if (extract === undefined) delete next.extract;
  else next.extract = extract;
  return Object.keys(next).length ? next : undefined;
}

export const normaliseForToken = (text: string) => text.trim().toUpperCase().replace(/\s/g, '');

const escapeRegExp = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function applyCleaningStep(text: string, step: CleaningStep): string {
  const chars = Array.from(text);
  if (step.mode === 'range') {
    if (step.start >= chars.length) return '';
    return chars.slice(step.start, step.length === undefined ? undefined : step.start + step.length).join('');
  }
  if (step.mode === 'tail') {
    const end = Math.max(0, chars.length - step.skip);
    const begin = step.length === undefined ? 0 : Math.max(0, end - step.length);
    return chars.slice(begin, end).join('');
  }
  const body =
    step.patternType === 'mask'
      ? Array.from(step.pattern)
          .map((s) => (s === 'A' ? '[A-Z]' : s === '0' ? '[0-9]' : '[A-Z0-9]'))
          .join('')
      : escapeRegExp(step.pattern.toUpperCase());
  const re = new RegExp(step.side === 'prefix' ? `^${body}` : `${body}$`);
  return text.replace(re, '');
}

export function cleaningStepOutputs(text: string, steps: CleaningStep[]): string[] {
  const out: string[] = [];
  let current = normaliseForToken(text);
  for (const step of steps) {
    current = applyCleaningStep(current, step);
    out.push(current);
  }
  return out;
}

export function applyCleaningSteps(text: string, options: AnonOptions | null | undefined): string {
  const outputs = cleaningStepOutputs(text, getCleaningSteps(options));
  return outputs.length ? outputs[outputs.length - 1] : normaliseForToken(text);
}

const SHAPE_NAMES: Record<string, string> = { A: 'Letter', '0': 'Number', X: 'Any' };

export const describeShape = (mask: string) =>
  mask
    ? Array.from(mask)
        .map((s) => SHAPE_NAMES[s] ?? s)
        .join('·')
    : '(empty)';
export const isValidShape = (mask: string) => /^[A0X]+$/.test(mask);

export function describeCleaningStep(step: CleaningStep): string {
  if (step.mode === 'range') {
    if (step.length === undefined) return `remove first ${step.start}`;
    return step.start === 0 ? `keep first ${step.length}` : `keep ${step.length} from position ${step.start + 1}`;
  }
  if (step.mode === 'tail') return step.length === undefined ? `remove last ${step.skip}` : `keep last ${step.length}`;
  const what = step.patternType === 'literal' ? `"${step.pattern}"` : `shape ${describeShape(step.pattern)}`;
  return `remove ${step.side} ${what}`;
}

const describeCleaningSteps = (steps: CleaningStep[]) => steps.map(describeCleaningStep).join(', then ');

// "1 cleaning step: …" / "N cleaning steps: …"; empty for none.
export function cleaningSummary(steps: CleaningStep[]): string {
  if (steps.length === 0) return '';
  return `${steps.length === 1 ? '1 cleaning step' : `${steps.length} cleaning steps`}: ${describeCleaningSteps(steps)}`;
}

const wholeAtLeast = (v: unknown, min: number) => typeof v === 'number' && Number.isInteger(v) && v >= min;

export function validateCleaningStep(columnName: string, step: CleaningStep): string[] {
  const p = `Column "${columnName}": `;
  const out: string[] = [];
  if (step.mode === 'range' && !wholeAtLeast(step.start, 0))
    out.push(`${p}"remove first N characters" must be a whole number 0 or more.`);
  if (step.mode === 'tail' && !wholeAtLeast(step.skip, 0))
    out.push(`${p}"remove last N characters" must be a whole number 0 or more.`);
  if ((step.mode === 'range' || step.mode === 'tail') && step.length !== undefined && !wholeAtLeast(step.length, 1))
    out.push(`${p}extract length must be a whole number greater than 0.`);
  if (step.mode === 'strip') {
    if (!step.pattern) out.push(`${p}the prefix/suffix to remove must not be empty.`);
    else if (step.patternType === 'mask' && !isValidShape(step.pattern))
      out.push(`${p}the shape may only use A (letter), 0 (number) or X (any).`);
  }
  return out;
}

// A protected column without a pattern is saved and exported (each value becomes a token): the
// editor says so in the words the save uses.
export const NO_PATTERN_NOTE =
  'protected without a pattern: the export writes a token for each of its values, as the pattern "Token (irreversible ID)" does. Choose a pattern to say what it holds.';

const lacksPattern = (column: ImportColumn) =>
  (column.shouldPseudonymize || column.shouldAnonymize) && !column.anonPattern;

export function validateColumnTreatment(column: ImportColumn): string[] {
  const p = `Column "${column.name}": `;
  const out: string[] = [];
  if (column.shouldPseudonymize && column.shouldAnonymize) out.push(`${p}choose pseudonymise OR anonymise, not both.`);
  if (lacksPattern(column)) out.push(p + NO_PATTERN_NOTE);
  if (!column.shouldPseudonymize && !column.shouldAnonymize && column.anonPattern)
    out.push(`${p}a pattern is set but the column is neither pseudonymised nor anonymised.`);
  for (const step of getCleaningSteps(column.anonOptions)) out.push(...validateCleaningStep(column.name, step));
  return out;
}

export const isGeneralisingPattern = (p: AnonPattern | string | undefined) =>
  p === 'date' || p === 'postcode' || p === 'generic';
export const hasPlaceholderList = (p: AnonPattern | string | undefined) => p === 'nhs_number' || p === 'patient_id';

function stripNhsPrefix(text: string): string {
  const plain = text.replace(/[^A-Za-z0-9]/g, '');
  for (const prefix of ['NHSNUMBER', 'NHSNUM', 'NHSNO', 'NHS'])
    if (plain.startsWith(prefix)) return plain.slice(prefix.length);
  return plain;
}

export function carryOverAnonOptions(
  options: AnonOptions | undefined,
  oldPattern: AnonPattern | undefined,
  newPattern: AnonPattern,
): AnonOptions | undefined {
  if (!options) return undefined;
  if (hasPlaceholderList(oldPattern) === hasPlaceholderList(newPattern)) return options;
  const next: AnonOptions = { ...options };
  delete next.nullPlaceholders;
  delete next.applyPatternPlaceholders;
  return Object.keys(next).length ? next : undefined;
}

const pad2 = (n: string) => n.padStart(2, '0');

export function previewGeneralisedValue(
  value: string,
  pattern: AnonPattern | string | undefined,
  options: AnonOptions | undefined,
): string {
  const v = value.trim();
  if (!v) return '';
  if (pattern === 'date') {
    let year: string, month: string;
    const iso = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})/.exec(v);
    const dmy = /^(\d{1,2})[-/.](\d{1,2})[-/.](\d{4})$/.exec(v);
    if (iso) [year, month] = [iso[1], iso[2]];
    else if (dmy) [year, month] = [dmy[3], dmy[2]];
    else return '';
    return options?.dateGranularity === 'year-month' ? `${year}-${pad2(month)}` : year;
  }
  if (pattern === 'postcode') {
    const pc = v.replace(/\s/g, '').toUpperCase();
    if (!/^[A-Z]{1,2}[0-9][A-Z0-9]?[0-9][A-Z]{2}$/.test(pc)) return '';
    const outward = pc.slice(0, -3);
    if (options?.postcodeLevel === 'area') return /^[A-Z]+/.exec(outward)?.[0] ?? outward;
    if (options?.postcodeLevel === 'sector') return `${outward} ${pc.charAt(pc.length - 3)}`;
    return outward;
  }
  if (pattern === 'generic') {
    const k = options?.keep ?? 3;
    const chars = Array.from(value);
    return chars.length <= k ? value : chars.slice(0, k).join('') + '*'.repeat(chars.length - k);
  }
  return value;
}

// The sample check of an NHS number column: the cleaned sample, or null when nothing is left.
export function nhsSampleCheck(
  sample: string,
  options: AnonOptions | undefined,
): { value: string; valid: boolean } | null {
  const value = stripNhsPrefix(applyCleaningSteps(sample, options));
  if (!value) return null;
  return { value, valid: isValidNhsNumber(value) };
}
