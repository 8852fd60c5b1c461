// The program's version, as the shell reports it.

import { builtin } from '../native/core';

export function getVersion(): Promise<string> {
  return builtin('plugin:app|version', {}, (v): v is string => typeof v === 'string');
}
