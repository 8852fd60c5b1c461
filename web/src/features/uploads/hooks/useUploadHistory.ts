// The upload history table's state and work: the stored history queried by client, user, name,
// status and date, page by page, and the resume, retry, abort and delete of an entry, each logged.
// The table shows what this answers.

import { useCallback, useEffect, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { useAuth } from '../../../lib/session/AuthProvider';
import {
  UPLOAD_STATUSES,
  resumeInfoOf,
  uploadHistory,
  type UploadLogEntry,
  type UploadLogFilter,
} from '../utils/uploadHistory';

// The status filter's choices.
export const STATUSES = ['all', ...UPLOAD_STATUSES] as const;
const PAGE = 10;

export interface UploadHistoryTableProps {
  userId: string;
  onResume: (e: UploadLogEntry) => Promise<void>;
  onRetry: (e: UploadLogEntry) => Promise<void>;
}

export function useUploadHistory({ userId, onResume, onRetry }: UploadHistoryTableProps) {
  const { selectedClient } = useAuth();
  const [expanded, setExpanded] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [status, setStatus] = useState<(typeof STATUSES)[number]>('all');
  const [sortBy, setSortBy] = useState<'created_at' | 'updated_at'>('created_at');
  const [page, setPage] = useState(0);
  const [acting, setActing] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ kind: 'abort' | 'delete'; entry: UploadLogEntry } | null>(null);
  const [data, setData] = useState<{ total: number; logs: UploadLogEntry[] }>({ total: 0, logs: [] });

  const load = useCallback(
    (p = page) => {
      const f: UploadLogFilter = {};
      if (selectedClient) f.client_id = selectedClient;
      if (status !== 'all') f.status = status;
      if (name) f.filename_contains = name;
      if (userId) f.user_id = userId;
      setData(uploadHistory.query(f, PAGE, PAGE * p, sortBy, 'desc'));
    },
    [selectedClient, status, name, userId, sortBy, page],
  );
  useEffect(() => load(), [load]);

  const pages = Math.max(1, Math.ceil(data.total / PAGE));

  async function run(e: UploadLogEntry, what: 'resume' | 'retry') {
    setActing(e.upload_id);
    try {
      if (what === 'resume') {
        await onResume(e);
        logger.info(`Resumed upload: ${e.upload_id}`);
      } else {
        await onRetry(e);
        logger.info(`Retrying failed parts for upload: ${e.upload_id}`);
      }
    } catch (error) {
      logger.error(what === 'resume' ? 'Failed to resume upload:' : 'Failed to retry parts:', error);
    } finally {
      setActing(null);
    }
  }

  function confirm() {
    if (!asking) return;
    const { kind, entry } = asking;
    setAsking(null);
    try {
      if (kind === 'abort') {
        uploadHistory.markAborted(entry.upload_id, 'User aborted');
        logger.info(`Aborted upload: ${entry.upload_id}`);
      } else {
        uploadHistory.delete(entry.upload_id);
        logger.info(`Deleted upload log: ${entry.upload_id}`);
      }
      setPage(0);
      load(0);
    } catch (error) {
      logger.error(kind === 'abort' ? 'Failed to abort upload:' : 'Failed to delete upload log:', error);
    }
  }

  return {
    acting,
    asking,
    confirm,
    data,
    // Each entry of the page with what a resume of it would send.
    rows: data.logs.map((entry) => ({ entry, info: resumeInfoOf(entry) })),
    expanded,
    name,
    page,
    pages,
    run,
    setAsking,
    setExpanded,
    setName,
    setPage,
    setSortBy,
    setStatus,
    sortBy,
    status,
  };
}
