// Counts in words: "1 source", "2 sources". Pure; no React.

// The noun in the singular for one and in the plural otherwise.
export const plural = (n: number, one: string, many = `${one}s`): string => (n === 1 ? one : many);

// The count with its noun in the singular for one and in the plural otherwise.
export const counted = (n: number, noun: string, many = `${noun}s`): string => `${n} ${plural(n, noun, many)}`;
