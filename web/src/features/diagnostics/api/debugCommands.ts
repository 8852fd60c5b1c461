// The debug commands the cloud-file test page runs on a chosen file (disabled in release builds:
// they answer that they are).

import { invokeCommand } from '../../../lib/native/invoke';

export function debugFileAccess(filePath: string): Promise<string> {
  return invokeCommand('debug_file_access', { filePath }, { prefix: 'Failed to debug file access: ' });
}

export function debugDelimiterDetection(filePath: string): Promise<string> {
  return invokeCommand('debug_delimiter_detection', { filePath }, { prefix: 'Failed to debug delimiter detection: ' });
}
