// What the group page knows about its members while it is shown: their columns (read when the
// member list changes and on request), the comparison with the schema (with each member's type
// overrides and constants), and the reference member's preview. Stores the health summary whenever the counts
// change.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { readMemberColumns, readSourcePreview, type SourcePreview } from '../api/memberColumns';
import { alignGroup, type GroupAlignmentReport, type MemberColumns } from '../utils/alignment';
import { withTypeOverrides } from '../utils/groupEdits';
import { filePathOf } from '../../../lib/model/storedSources';

export interface ReferencePreview {
  source: DataSource;
  preview: SourcePreview | null;
  error: string | null;
  loading: boolean;
}

export interface GroupAnalysis {
  members: DataSource[];
  columns: MemberColumns[] | null;
  reading: boolean;
  reanalyse: () => void;
  report: GroupAlignmentReport | null;
  reference: ReferencePreview | null;
}

export function useGroupAnalysis(dataSet: DataSet | null, group: DataSourceGroup | null): GroupAnalysis {
  const members = useMemo(
    () =>
      group && dataSet
        ? group.memberSourceIds
            .map((id) => dataSet.dataSources.find((s) => s.id === id))
            .filter((s): s is DataSource => !!s)
        : [],
    [dataSet, group],
  );
  const memberKey = members.map((m) => `${m.id}:${filePathOf(m) ?? ''}`).join('|');
  const [columns, setColumns] = useState<MemberColumns[] | null>(null);
  const [reading, setReading] = useState(false);
  const [round, setRound] = useState(0);
  const membersRef = useRef(members);
  membersRef.current = members;

  useEffect(() => {
    let live = true;
    setReading(true);
    readMemberColumns(membersRef.current).then((read) => {
      if (!live) return;
      setColumns(read);
      setReading(false);
    });
    return () => {
      live = false;
    };
  }, [memberKey, round]);

  const report = useMemo(() => {
    if (!group || !columns) return null;
    const withOverrides = columns.map((m) => ({
      ...m,
      columns: withTypeOverrides(m.columns, group.memberMappings?.[m.sourceId]?.columnTypeOverrides),
    }));
    return alignGroup(group.canonicalSchema, withOverrides, group.memberMappings);
  }, [group, columns]);

  // The health summary, written once per change of the three counts during this visit.
  const written = useRef<string | null>(null);
  useEffect(() => {
    if (!dataSet || !group || !report || !columns || columns.length === 0) return;
    const r = report.rollup;
    const key = `${r.memberCount}/${r.alignedMemberCount}/${r.blockingMemberCount}`;
    if (written.current === key) return;
    written.current = key;
    dataSetStore.updateGroup(dataSet.id, group.id, {
      healthSummary: {
        totalMembers: r.memberCount,
        alignedMembers: r.alignedMemberCount,
        blockingMembers: r.blockingMemberCount,
        differingMembers: r.memberCount - r.alignedMemberCount,
        analyzedAt: new Date(),
      },
    });
  }, [dataSet, group, report, columns]);

  const referenceSource = members.find((m) => m.id === group?.referenceSourceId) ?? members[0] ?? null;
  const referenceKey = referenceSource ? `${referenceSource.id}:${filePathOf(referenceSource) ?? ''}` : '';
  const [reference, setReference] = useState<ReferencePreview | null>(null);
  const referenceRef = useRef(referenceSource);
  referenceRef.current = referenceSource;
  useEffect(() => {
    const source = referenceRef.current;
    if (!source) {
      setReference(null);
      return;
    }
    let live = true;
    setReference({ source, preview: null, error: null, loading: true });
    readSourcePreview(source)
      .then((preview) => live && setReference({ source, preview, error: null, loading: false }))
      .catch((error) => {
        logger.warn('Failed to load reference source preview:', error);
        if (live)
          setReference({
            source,
            preview: null,
            error: error instanceof Error ? error.message : String(error),
            loading: false,
          });
      });
    return () => {
      live = false;
    };
  }, [referenceKey]);

  const reanalyse = useCallback(() => setRound((r) => r + 1), []);
  return { members, columns, reading, reanalyse, report, reference };
}
