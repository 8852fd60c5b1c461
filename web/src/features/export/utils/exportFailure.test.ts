import { describe, expect, it } from 'vitest';
import { exportFailureText } from './exportFailure';

const outputPath = '/srv/exports/Ward_returns.csv';

describe('exportFailureText', () => {
  it.each([
    [
      'a full disk while rows were written',
      {
        message:
          'Export failed: Failed to write row: No space left on device (os error 28). Nothing was written to /srv/exports/Ward_returns.csv.',
        error: 'Failed to write row: No space left on device (os error 28)',
      },
      'The disk is full: Ward_returns.csv could not be written in /srv/exports (No space left on device (os error 28)). Nothing was kept under that name. Free some space on that disk, or choose another output folder, then export again.',
    ],
    [
      'a full disk when the file was put in place',
      {
        message: 'Failed to write output file: No space left on device (os error 28)',
        error: 'No space left on device (os error 28)',
      },
      'The disk is full: Ward_returns.csv could not be written in /srv/exports (No space left on device (os error 28)). Nothing was kept under that name. Free some space on that disk, or choose another output folder, then export again.',
    ],
    [
      'a folder that refuses writing',
      {
        message: 'Failed to create output file: Read-only file system (os error 30)',
        error: 'Read-only file system (os error 30)',
      },
      'The output folder does not allow writing: Ward_returns.csv could not be created in /srv/exports (Read-only file system (os error 30)). Choose a folder you can write to, or ask for write access to this one, then export again.',
    ],
    [
      'another failure of the output',
      {
        message: 'Failed to create output file: Input/output error (os error 5)',
        error: 'Input/output error (os error 5)',
      },
      'Ward_returns.csv could not be written in /srv/exports (Input/output error (os error 5)). Nothing was kept under that name. Check that folder and its disk, or choose another output folder, then export again.',
    ],
    [
      'a source file that is gone',
      { message: 'Input file not found', error: 'Input file not found', inputPath: '/data/ward.csv' },
      "The source file was not found: /data/ward.csv. It may have been moved, renamed or deleted. Put it back, or choose the file again in the source's settings, then export again.",
    ],
    // A source that cannot be read is not the output's fault: its text stays as it is.
    [
      'a source refusing to be read',
      {
        message: 'Failed to open input file: Permission denied (os error 13)',
        error: 'Permission denied (os error 13)',
      },
      'Permission denied (os error 13)',
    ],
    [
      'rows that could not be read',
      {
        message: 'Export INCOMPLETE: 2 row(s) dropped due to read/write errors; 8 written.',
        error: '2 rows dropped during export',
      },
      '2 rows dropped during export',
    ],
  ])('%s', (_what, answer, text) => {
    expect(exportFailureText({ outputPath, ...answer })).toBe(text);
  });
});
