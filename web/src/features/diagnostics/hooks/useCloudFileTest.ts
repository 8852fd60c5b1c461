// The cloud folder file test's state and work: running the file-access, delimiter, validation and
// preview checks on the chosen file, each answer logged. The page shows what this answers.

import { useState } from 'react';
import { previewCsvData, validateCsvFile } from '../../preview/api/sourceCommands';
import { debugDelimiterDetection, debugFileAccess } from '../api/debugCommands';
import { logger } from '../../../lib/telemetry/logger';

const CLOUD_DOCUMENTS = '/home/analyst/Cloud Drive - Kestrow Vantel/Documents';

export const TEST_FILES = [
  { name: 'LedgerQ3.csv', path: `${CLOUD_DOCUMENTS}/LedgerQ3.csv` },
  { name: 'AEA_AE_20250521025634.csv', path: `${CLOUD_DOCUMENTS}/AEA_AE_20250521025634.csv` },
];

export interface Validation {
  is_valid?: boolean;
  detected_delimiter?: string | null;
  estimated_rows?: number | null;
}

interface Results {
  access?: unknown;
  delimiter?: unknown;
  validation?: Validation;
  comma?: Validation;
  semicolon?: Validation;
  tab?: Validation;
  preview?: unknown;
}

export function useCloudFileTest() {
  const [chosen, setChosen] = useState(TEST_FILES[0].name);
  const [testing, setTesting] = useState(false);
  const [results, setResults] = useState<Results | null>(null);
  const [error, setError] = useState<string | null>(null);
  const path = (TEST_FILES.find((f) => f.name === chosen) ?? TEST_FILES[0]).path;

  async function runTest() {
    setError(null);
    setResults(null);
    setTesting(true);
    const r: Results = {};
    try {
      logger.info('Testing file access for:', path);
      r.access = await debugFileAccess(path);
      logger.info('Debug result:', r.access);
      r.delimiter = await debugDelimiterDetection(path);
      logger.info('Delimiter debug:', r.delimiter);
      r.validation = await validateCsvFile(path);
      logger.info('Validation result:', r.validation);
      r.comma = await validateCsvFile(path, ',');
      logger.info('Comma test:', r.comma);
      r.semicolon = await validateCsvFile(path, ';');
      logger.info('Semicolon test:', r.semicolon);
      r.tab = await validateCsvFile(path, '\t');
      logger.info('Tab test:', r.tab);
      const detected = r.validation?.detected_delimiter;
      if (r.validation?.is_valid && detected) {
        r.preview = await previewCsvData(path, { delimiter: detected, hasHeaders: true, previewRows: 10 });
        logger.info('Preview result:', r.preview);
      }
      setResults(r);
    } catch (e) {
      logger.error('Error testing file:', e);
      setError(e instanceof Error ? e.message || 'Unknown error' : e ? String(e) : 'Unknown error');
    } finally {
      setTesting(false);
    }
  }

  return { chosen, error, path, results, runTest, setChosen, testing };
}
