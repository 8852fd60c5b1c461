// One decryption run: the password's keys (current and legacy) derived for the data set, the
// batch decrypted, and the files that failed with a password tried once more with the legacy key.
// The batch and its retry are one piece of work: closing the window between them asks too. No React.

import { holdRunningWork } from '../../../lib/activity/runningWork';
import { deriveLegacyPasswordKey, derivePasswordKey } from '../../../lib/model/passwordKey';
import { logger } from '../../../lib/telemetry/logger';
import { batchConfig, decryptionRoad, mergeRetry, type BatchInput, type DecryptBatchResult } from '../utils/decrypt';
import { decryptCsvBatch } from './decryptCommands';

export async function decryptFiles(
  input: Omit<BatchInput, 'passwordHash'>,
  password: string,
): Promise<DecryptBatchResult> {
  let current: string | undefined;
  let legacy: string | undefined;
  if (password) {
    current = (await derivePasswordKey(password, input.dataSet.id))?.derivedKeyHex;
    legacy = (await deriveLegacyPasswordKey(password, input.dataSet.id))?.derivedKeyHex;
    logger.info('🔑 Derived password hash for decryption');
  }
  const first: BatchInput = { ...input, passwordHash: current };
  const release = await holdRunningWork(decryptionRoad(input.files, input.folder));
  try {
    const answer = await decryptCsvBatch(batchConfig(first));
    if (answer.success || !password || !legacy || legacy === current) return answer;
    const failed = answer.files.filter((f) => !f.success).map((f) => f.input_file_path);
    if (!failed.length) return answer;
    const retry = await decryptCsvBatch(batchConfig({ ...first, files: failed, passwordHash: legacy }));
    return mergeRetry(answer, retry);
  } finally {
    await release();
  }
}
