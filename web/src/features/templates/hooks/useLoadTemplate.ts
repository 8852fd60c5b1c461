// Loading a shared template: the templates of the folder, the one chosen, its review and queries,
// and applying it (logged). The dialog shows what this answers.

import { useCallback, useEffect, useState } from 'react';
import { messageOf } from '../../../lib/errors';
import { listTemplates } from '../api/templateFiles';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { getTemplateFolder } from '../api/templateFolder';
import {
  mergeTemplate,
  templateQueries,
  type DataSetTemplate,
  type TemplateQuery,
  type TemplateListing,
  type TemplateMergeSummary,
} from '../utils/templates';

export interface LoadTemplateDialogProps {
  dataSets: DataSet[];
  connections: SqlConnection[];
  clientId: string | null;
  onClose: () => void;
  onApply: (template: DataSetTemplate) => void | Promise<void>;
  // Opens the settings on the shared template folder (shown when none is set).
  onOpenSettings?: () => void;
}

export function useLoadTemplate({ dataSets, connections, clientId, onClose, onApply }: LoadTemplateDialogProps) {
  const [folder] = useState(getTemplateFolder);
  const [entries, setEntries] = useState<TemplateListing[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<{
    template: DataSetTemplate;
    summary: TemplateMergeSummary;
    queries: TemplateQuery[];
  } | null>(null);
  const [accepted, setAccepted] = useState(false);
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (!folder) return;
    setLoading(true);
    setListError(null);
    try {
      setEntries(await listTemplates(folder));
    } catch (error) {
      setEntries([]);
      setListError(messageOf(error));
    } finally {
      setLoading(false);
    }
  }, [folder]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  function choose(template: DataSetTemplate) {
    setAccepted(false);
    setChosen({
      template,
      summary: mergeTemplate(template, dataSets, connections, clientId, new Date()).summary,
      queries: templateQueries(template),
    });
  }

  async function apply() {
    if (!chosen || (chosen.queries.length > 0 && !accepted)) return;
    setImporting(true);
    setImportError(null);
    try {
      await onApply(chosen.template);
      logger.info('Applied shared template', { name: chosen.template.name });
      onClose();
    } catch (error) {
      logger.error('Failed to apply template', error);
      setImportError('Import failed: ' + messageOf(error));
      setImporting(false);
    }
  }

  return {
    accepted,
    apply,
    choose,
    chosen,
    entries,
    folder,
    importError,
    importing,
    listError,
    loading,
    refresh,
    setAccepted,
    setChosen,
    setImportError,
  };
}
