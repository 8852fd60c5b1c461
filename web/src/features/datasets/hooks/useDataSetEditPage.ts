// The data set page's state and work: finding the data set of the route (logged), editing and
// saving its details, going back, and deleting it. The page shows what this answers.

import { useEffect, useRef, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { useDateFieldChecks } from '../../../components/DateField';
import { formatDateInput, parseDateInputEnd, parseDateInputStart } from '../../../lib/model/dateText';
import { dataSetNameProblem } from '../../../lib/model/exportNaming';
import type { DataSet } from '../../../lib/model/records';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';

interface DetailsForm {
  name: string;
  description: string;
  periodStart: string;
  periodEnd: string;
}

export const formOf = (ds: DataSet): DetailsForm => ({
  name: ds.name,
  description: ds.description ?? '',
  periodStart: formatDateInput(ds.periodStart),
  periodEnd: formatDateInput(ds.periodEnd),
});

export function useDataSetEditPage() {
  const { params, navigate } = useSpaRouter();
  const id = params.datasetId;
  const view = useDataSetStore();
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState<DetailsForm | null>(null);
  const [asking, setAsking] = useState(false);
  const [exporting, setExporting] = useState(false);
  const dates = useDateFieldChecks(['start', 'end'] as const);
  const nameInput = useRef<HTMLInputElement>(null);
  const dataSet = view.hasLoaded ? (view.dataSets.find((d) => d.id === id) ?? null) : null;

  useEffect(() => {
    logger.debug('DataSetEditPage mounted with ID:', id);
    return () => logger.debug('DataSetEditPage unmounting');
  }, [id]);

  useEffect(() => {
    if (!view.hasLoaded) return;
    logger.debug('Looking for DataSet with ID:', id);
    if (!dataSet) {
      logger.warn('DataSet not found with ID:', id);
      return;
    }
    logger.debug('Found DataSet:', dataSet.name);
    dataSetStore.selectDataSet(dataSet);
    if (!editing) setForm(formOf(dataSet));
  }, [view.hasLoaded, dataSet, id, editing]);

  const back = () => {
    const route = `${ROUTES.tabulo}?refresh=${Date.now()}`;
    try {
      navigate(route);
    } catch {
      window.location.hash = route;
    }
  };

  const nameProblem = form ? dataSetNameProblem(form.name) : null;

  function save(andBack: boolean) {
    if (!dataSet || !form) return;
    // A name the export archive cannot carry, or a date field whose text cannot be read (a
    // cleared one too), keeps the details as they are stored until it is put right.
    if (nameProblem) {
      nameInput.current?.focus();
      return;
    }
    if (!dates.readable()) return;
    const fields: Partial<DataSet> = { name: form.name, description: form.description };
    if (form.periodStart) fields.periodStart = parseDateInputStart(form.periodStart);
    if (form.periodEnd) fields.periodEnd = parseDateInputEnd(form.periodEnd);
    const ok = dataSetStore.updateDataSet(dataSet.id, fields);
    if (!ok) {
      console.error('Error updating DataSet:', dataSetStore.getState().error);
      return;
    }
    setEditing(false);
    if (andBack) back();
  }

  function remove() {
    if (!dataSet) return;
    if (dataSetStore.deleteDataSet(dataSet.id)) navigate(ROUTES.tabulo);
    else console.error('Error deleting DataSet:', dataSetStore.getState().error);
  }
  return {
    remove,
    asking,
    back,
    dataSet,
    dates,
    editing,
    exporting,
    form,
    nameInput,
    nameProblem,
    save,
    setAsking,
    setEditing,
    setExporting,
    setForm,
    view,
  };
}
