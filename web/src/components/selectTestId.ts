// The props that put a test id on a select's clickable part (its hidden input cannot be clicked).

import type { HTMLAttributes } from 'react';

export function selectTestId(id: string) {
  const props: HTMLAttributes<HTMLDivElement> & { 'data-testid': string } = { 'data-testid': id };
  return { SelectDisplayProps: props };
}
