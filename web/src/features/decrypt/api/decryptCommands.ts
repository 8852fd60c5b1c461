// Decrypting exported CSV files, with the progress of the run.

import {
  invokeCommand,
  listenEvent,
  type DecryptBatchResult,
  type DecryptCsvBatchConfigInput,
  type DecryptProgress,
} from '../../../lib/native/invoke';

export type { DecryptProgress } from '../../../lib/native/invoke';

export function decryptCsvBatch(config: DecryptCsvBatchConfigInput): Promise<DecryptBatchResult> {
  return invokeCommand(
    'decrypt_csv_batch',
    { config },
    {
      prefix: 'Failed to batch decrypt CSV: ',
      guard: 'CSV decryption is only available in the desktop application',
    },
  );
}

export const onDecryptProgress = (handler: (p: DecryptProgress) => void) => listenEvent('decrypt-progress', handler);
