// The member of `values` equal to `value`, or undefined: a choice read from a control (a select's
// text) as the type of its choices. No React.

export const oneOf = <T extends string>(values: readonly T[], value: string): T | undefined =>
  values.find((v) => v === value);
