// Counts in words: "1 source", "2 sources". Pure; no React.

// The count with its noun in the singular for one and in the plural otherwise.
export const counted = (n: number, noun: string, plural = `${noun}s`): string => `${n} ${n === 1 ? noun : plural}`;
