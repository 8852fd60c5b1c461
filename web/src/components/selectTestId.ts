// The props that put a test id on a select's clickable part (its hidden input cannot be clicked),
// or on a check box's input.

import type { HTMLAttributes, InputHTMLAttributes } from 'react';

export function selectTestId(id: string) {
  const props: HTMLAttributes<HTMLDivElement> & { 'data-testid': string } = { 'data-testid': id };
  return { SelectDisplayProps: props };
}

export function inputTestId(
  id: string | undefined,
): InputHTMLAttributes<HTMLInputElement> & { 'data-testid'?: string } {
  return { 'data-testid': id };
}
