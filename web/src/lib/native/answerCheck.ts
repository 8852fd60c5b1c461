// Checks what crosses the bridge against the shapes the build writes beside the command types
// (`answerShapes`, `eventShapes`, `recordShapes` in generated.ts): a value of another shape is
// named by its first wrong place, so the caller can fail the command with that text instead of
// letting the page read a key that is not there. A record holds its declared keys and no others.

import {
  answerShapes,
  eventShapes,
  recordShapes,
  type CommandAnswer,
  type CommandName,
  type EventName,
  type EventPayload,
  type Shape,
} from './generated';

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

function isJson(v: unknown): boolean {
  if (v === null || typeof v === 'string' || typeof v === 'boolean') return true;
  if (typeof v === 'number') return Number.isFinite(v);
  if (Array.isArray(v)) return v.every(isJson);
  return isRecord(v) && Object.values(v).every(isJson);
}

const SIMPLE: { readonly [K in Extract<Shape, string>]: [what: string, is: (v: unknown) => boolean] } = {
  string: ['a text', (v) => typeof v === 'string'],
  boolean: ['true or false', (v) => typeof v === 'boolean'],
  integer: ['a whole number', (v) => Number.isInteger(v)],
  number: ['a number', (v) => typeof v === 'number' && Number.isFinite(v)],
  json: ['a JSON value', isJson],
  null: ['null', (v) => v === null],
  texts: ['a record of texts', (v) => isRecord(v) && Object.values(v).every((t) => typeof t === 'string')],
};

const at = (path: string, key: string | number) =>
  typeof key === 'number' ? `${path}[${key}]` : path ? `${path}.${key}` : key;

function recordProblem(value: Record<string, unknown>, name: string, path: string, tag?: string): string | undefined {
  const fields = recordShapes[name];
  if (!fields) return `${path || 'the answer'} is of an unknown record ${name}`;
  for (const key of Object.keys(value))
    if (key !== tag && !Object.hasOwn(fields, key)) return `${at(path, key)} is not a key of ${name}`;
  for (const [key, shape] of Object.entries(fields)) {
    if (!Object.hasOwn(value, key)) return `${at(path, key)} is missing`;
    const problem = shapeProblem(value[key], shape, at(path, key));
    if (problem) return problem;
  }
  return undefined;
}

// The first place where `value` is not of `shape` ("path is not a text"), or undefined.
export function shapeProblem(value: unknown, shape: Shape, path = ''): string | undefined {
  const where = path || 'the value';
  if (typeof shape === 'string') {
    const [what, is] = SIMPLE[shape];
    return is(value) ? undefined : `${where} is not ${what}`;
  }
  if ('nullable' in shape) return value === null ? undefined : shapeProblem(value, shape.nullable, path);
  if ('oneOf' in shape)
    return typeof value === 'string' && shape.oneOf.includes(value)
      ? undefined
      : `${where} is not one of ${shape.oneOf.join(', ')}`;
  if ('list' in shape) {
    if (!Array.isArray(value)) return `${where} is not a list`;
    for (let i = 0; i < value.length; i++) {
      const problem = shapeProblem(value[i], shape.list, at(path, i));
      if (problem) return problem;
    }
    return undefined;
  }
  if (!isRecord(value)) return `${where} is not a record`;
  if ('record' in shape) return recordProblem(value, shape.record, path);
  const kind = value[shape.tagged];
  const name = typeof kind === 'string' && Object.hasOwn(shape.kinds, kind) ? shape.kinds[kind] : undefined;
  if (name === undefined) return `${at(path, shape.tagged)} is not one of ${Object.keys(shape.kinds).join(', ')}`;
  return recordProblem(value, name, path, shape.tagged);
}

const answerProblem = (name: CommandName, value: unknown) => shapeProblem(value, answerShapes[name]);
const isAnswer = <N extends CommandName>(name: N, value: unknown): value is CommandAnswer[N] =>
  answerProblem(name, value) === undefined;

// The answer of command `name`, when it is of the declared shape; otherwise fails naming the
// first wrong place.
export function checkedAnswer<N extends CommandName>(name: N, value: unknown): CommandAnswer[N] {
  if (isAnswer(name, value)) return value;
  throw new Error(`The answer of ${name} is not of its declared shape: ${answerProblem(name, value)}`);
}

// The first wrong place of an event's payload, or undefined when it is of the declared shape.
export const payloadProblem = (event: EventName, value: unknown) => shapeProblem(value, eventShapes[event]);
export const isPayload = <E extends EventName>(event: E, value: unknown): value is EventPayload[E] =>
  payloadProblem(event, value) === undefined;
