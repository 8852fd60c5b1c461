// The state and steps of the CSV file source editor: the form (the delimiter and header detected
// when a file is browsed), the preview with its row total (see useCsvPreview), the row filter and
// the column configuration, the draft it saves on the page's counter. Failures go to the editor's
// status messages, one at a time. It answers one view model per card of the editor: the file, the
// basic information and the preview.

import { useState, type Dispatch, type SetStateAction } from 'react';
import { openCsvFileDialog } from '../../../lib/platform/dialogs';
import { validateCsvFile } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { CsvSource } from '../../../lib/model/records';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import {
  csvConfiguration,
  csvFormOf,
  getDelimiterDisplayName,
  nameAfterChoosing,
  type CsvForm,
} from '../utils/sourceForms';
import type { SourceEditorProps } from '../components/sourceEditorProps';
import { previewCard } from '../utils/editorCards';
import { useCsvPreview } from './useCsvPreview';
import { useDebouncedRepeat } from './useDebouncedRepeat';
import { useSourceDraft, useSourceFields } from './useSourceFields';

export function useCsvSource(props: SourceEditorProps<CsvSource>) {
  const { dataSource } = props;
  const stored = dataSource.configuration;
  const fields = useSourceFields(dataSource);
  const { name, setName, isActive, importConfiguration, filter } = fields;
  const [form, setForm] = useState<CsvForm>(() => csvFormOf(stored));
  const status = usePageMessages();
  const read = useCsvPreview(dataSource, form, filter, status);
  const { preview, totals } = read;

  // A new file, delimiter or date format makes the preview and its total stale.
  const changeSource = (changes: Partial<CsvForm>) => {
    setForm((f) => ({ ...f, ...changes }));
    read.reset();
  };

  async function browse() {
    status.clear();
    let path: string | null;
    try {
      path = await openCsvFileDialog();
    } catch (e) {
      logger.error('File picker error:', e);
      status.showError('Failed to open file picker', e instanceof Error ? e.message : String(e));
      return;
    }
    // A cancelled picker is the user's choice, not an error: the form stays as it was.
    if (!path) {
      logger.info('No file selected (dialog returned null)');
      return;
    }
    changeSource({ filePath: path });
    setName(nameAfterChoosing(name, form.filePath, path));
    status.showSuccess('File selected successfully');
    await detectLayout(path, setForm, read.showEmpty);
  }

  useDebouncedRepeat(filter, preview !== null, () => void read.run());

  const configuration = csvConfiguration(form, stored, { importConfiguration, filter });
  useSourceDraft(props, { name, isActive, configuration });

  return {
    status,
    file: {
      filePath: form.filePath,
      onFilePath: (filePath: string) => changeSource({ filePath }),
      onBrowse: browse,
      delimiter: form.delimiter,
      onDelimiter: (delimiter: string) => changeSource({ delimiter }),
      dateLocale: form.dateLocale,
      onDateLocale: (dateLocale: string) => changeSource({ dateLocale }),
      hasHeader: form.hasHeader,
      onHasHeader: (hasHeader: boolean) => setForm({ ...form, hasHeader }),
    },
    basics: fields.basics,
    preview: previewCard(
      {
        loading: read.loading,
        disabled: !form.filePath.trim(),
        onPreview: () => void read.run(),
        counting: totals.total?.counting,
        onCancelCount: totals.cancel,
      },
      fields.previewState(preview?.columns, read.extraction),
      { emptyText: read.emptyFile ? null : undefined },
    ),
  };
}

// The delimiter and header of a file just chosen, as the native side detects them, set on the form;
// a file found empty says so. A failed detection keeps the form's own.
async function detectLayout(
  path: string,
  setForm: Dispatch<SetStateAction<CsvForm>>,
  showEmpty: (path: string) => void,
) {
  logger.info('Auto-detecting delimiter for:', path);
  try {
    const r = await validateCsvFile(path);
    if (!r.is_valid && r.error === 'File is empty') {
      showEmpty(path);
      return;
    }
    if (r.is_valid && r.detected_delimiter) {
      logger.info('Auto-detected delimiter:', r.detected_delimiter);
      const detected = r.detected_delimiter;
      setForm((f) => ({
        ...f,
        delimiter: detected,
        hasHeader: typeof r.has_header === 'boolean' ? r.has_header : f.hasHeader,
      }));
      logger.info(
        `Auto-detected CSV properties: delimiter=${getDelimiterDisplayName(detected)}, headers=${r.has_header}`,
      );
    }
  } catch (e) {
    logger.warn('Auto-detection failed, using default delimiter:', e);
  }
}
