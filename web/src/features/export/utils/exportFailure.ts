// What the page says when one source's export command fails: what happened, to which file or
// folder, and what to do, worded from the command's message and error. A source file that is gone,
// an output that could not be created or written (a full disk, a folder that refuses writing) get
// their own advice; any other failure is shown as the command gave it. Pure; no React.

import { fileNameOf, folderOf } from '../../../lib/model/exportNaming';
import { sourceFileGoneText } from '../../../lib/model/sourceFileGone';

interface ExportCommandFailure {
  message?: string | null;
  error?: string | null;
  // The file the export read (file sources) and the file it was writing.
  inputPath?: string;
  outputPath: string;
}

// The steps of the native export that write its output, as their texts begin.
const OUTPUT_STEP =
  /Failed to (create output file|write output file|flush output|write row|write headers|write CSV headers|write batch|write record)/;
const SYSTEM_CAUSE = /[A-Z][A-Za-z ,'-]*\(os error \d+\)/;
const FULL = /No space left on device|Disk quota exceeded|File too large/;
const REFUSED = /Permission denied|Operation not permitted|Read-only file system/;

export function exportFailureText(f: ExportCommandFailure): string {
  const error = (f.error ?? '').trim();
  const message = (f.message ?? '').trim();
  if (error === 'Input file not found' && f.inputPath) return sourceFileGoneText(f.inputPath, 'export');
  const both = `${message} ${error}`;
  if (!OUTPUT_STEP.test(both)) return error || message;
  const cause = SYSTEM_CAUSE.exec(both)?.[0] ?? error ?? message;
  const file = fileNameOf(f.outputPath) || f.outputPath;
  const folder = folderOf(f.outputPath);
  if (FULL.test(cause))
    return `The disk is full: ${file} could not be written in ${folder} (${cause}). Nothing was kept under that name. Free some space on that disk, or choose another output folder, then export again.`;
  if (REFUSED.test(cause))
    return `The output folder does not allow writing: ${file} could not be created in ${folder} (${cause}). Choose a folder you can write to, or ask for write access to this one, then export again.`;
  return `${file} could not be written in ${folder} (${cause}). Nothing was kept under that name. Check that folder and its disk, or choose another output folder, then export again.`;
}
