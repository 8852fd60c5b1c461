// The Excel source editor's workbook and its sheets: browsing for the workbook (its sheets listed
// a moment after, the first one chosen), listing the sheets of a path typed in, and choosing one
// (which makes the preview stale). Failures go to the editor's status messages.

import { useState, type RefObject } from 'react';
import { openExcelFileDialog } from '../../../lib/platform/dialogs';
import {
  EXCEL_OPEN_FAILED,
  EXCEL_PREVIEW_FAILED,
  EXCEL_SHEETS_FAILED,
  getExcelSheets,
} from '../../preview/api/sourceCommands';
import { withoutPrefixes } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import type { usePageMessages } from '../../../components/hooks/usePageMessages';
import { foundSheetsText, nameAfterChoosing, type ExcelForm } from '../utils/sourceForms';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
// Under its title ("Failed to load sheets from Excel file") a failure reads as its reason alone.
export const excelFailureReason = (e: unknown) =>
  withoutPrefixes(message(e), [EXCEL_SHEETS_FAILED, EXCEL_PREVIEW_FAILED, EXCEL_OPEN_FAILED]);

interface ExcelSheetsDeps {
  form: ExcelForm;
  // The form as last set, for work that ends after a later drawing.
  formRef: RefObject<ExcelForm>;
  set: (changes: Partial<ExcelForm>) => void;
  // The source's name, suggested from the workbook's where it has none or the one the workbook
  // chosen before suggested.
  name: string;
  setName: (name: string) => void;
  // A sheet chosen: the preview read from another no longer holds.
  onSheetChosen: () => void;
  status: ReturnType<typeof usePageMessages>;
}

export function useExcelSheets({ form, formRef, set, name, setName, onSheetChosen, status }: ExcelSheetsDeps) {
  const [sheets, setSheets] = useState<string[]>([]);
  const [loadingSheets, setLoadingSheets] = useState(false);

  const chooseSheet = (sheetName: string, list = sheets) => {
    set({ sheetName, sheetIndex: Math.max(0, list.indexOf(sheetName)) });
    onSheetChosen();
  };

  async function browse() {
    try {
      const path = await openExcelFileDialog();
      if (!path) return;
      const before = formRef.current.filePath;
      set({ filePath: path });
      setSheets([]);
      setName(nameAfterChoosing(name, before, path));
      setTimeout(async () => {
        try {
          const list = await getExcelSheets(path);
          setSheets(list);
          if (list.length) chooseSheet(list[0], list);
        } catch (e) {
          logger.error('Auto sheet loading error:', e);
          setSheets([]);
        }
      }, 100);
    } catch (e) {
      logger.error('File picker error:', e);
      status.showError('Failed to open file picker', message(e));
    }
  }

  async function loadSheets() {
    logger.info('Loading sheets from Excel file:', form.filePath);
    if (!form.filePath.trim()) return status.showError('Please select a file first');
    setLoadingSheets(true);
    try {
      const list = await getExcelSheets(form.filePath);
      if (!list.length) {
        setSheets([]);
        return status.showError('No sheets found in the Excel file');
      }
      setSheets(list);
      if (!formRef.current.sheetName) chooseSheet(list[0], list);
      status.showSuccess(foundSheetsText(list));
    } catch (e) {
      logger.error('Sheet loading error:', e);
      setSheets([]);
      status.showError('Failed to load sheets from Excel file', excelFailureReason(e));
    } finally {
      setLoadingSheets(false);
    }
  }

  // A path typed in: the sheets listed for the last one no longer hold.
  const forget = () => setSheets([]);
  return { sheets, loadingSheets, chooseSheet, browse, loadSheets, forget };
}
