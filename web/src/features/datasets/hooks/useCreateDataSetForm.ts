// The "Create New Data Set" form's state: the fields, blank or copied creation, the quick-create
// year that filled them and the name it suggested, and the checks before the data set is made (a
// name, one the export archive can carry, readable dates, the data set to copy from). The panel
// shows what this answers.

import { useRef, useState, type FormEvent } from 'react';
import { useDateFieldChecks } from '../../../components/DateField';
import { oneOf } from '../../../lib/model/oneOf';
import { dataSetNameProblem } from '../../../lib/model/exportNaming';
import type { DataSet } from '../../../lib/model/records';
import { blankCreateForm, quickCreateForm, type CreateForm } from '../utils/listing';

export function useCreateDataSetForm(copyCandidates: DataSet[], onCreate: (form: CreateForm) => void) {
  const [form, setForm] = useState<CreateForm>(() => blankCreateForm());
  const [mode, setMode] = useState<'blank' | 'copy'>('blank');
  const [quickYear, setQuickYear] = useState<number | null>(null);
  // The name a quick-create suggested, until it is edited: entering the field selects it, so that
  // typing replaces the suggestion instead of adding to it.
  const [suggested, setSuggested] = useState<string | null>(null);
  const holdsSuggestion = suggested !== null && form.name === suggested;
  const [missingSource, setMissingSource] = useState(false);
  const dates = useDateFieldChecks(['start', 'end'] as const);
  const nameInput = useRef<HTMLInputElement>(null);
  const copying = mode === 'copy' && copyCandidates.length > 0;
  // A blank name only stops the form (as before); any other refused name is said at once.
  const nameProblem = form.name.trim() ? dataSetNameProblem(form.name) : null;

  function submit(e: FormEvent) {
    e.preventDefault();
    if (!form.name.trim()) return;
    if (nameProblem) {
      nameInput.current?.focus();
      return;
    }
    if (!dates.readable()) return;
    if (copying && !form.sourceDataSetId) {
      setMissingSource(true);
      return;
    }
    onCreate({ ...form, sourceDataSetId: copying ? form.sourceDataSetId : null });
    setForm(blankCreateForm());
    setMode('blank');
    setQuickYear(null);
    setSuggested(null);
  }

  function quickCreate(year: number) {
    const filled = quickCreateForm(year);
    setForm(filled);
    setQuickYear(year);
    setSuggested(filled.name);
  }

  function chooseMode(value: string) {
    const next = oneOf(['blank', 'copy'], value) ?? mode;
    setMode(next);
    if (next === 'blank') setForm((f) => ({ ...f, sourceDataSetId: null }));
  }

  function chooseSource(id: string) {
    setForm((f) => ({ ...f, sourceDataSetId: id || null }));
    setMissingSource(false);
  }

  // Changes the fields given, keeping the others as they are by then.
  const edit = (change: Partial<CreateForm>) => setForm((f) => ({ ...f, ...change }));

  return {
    form,
    edit,
    mode,
    chooseMode,
    copying,
    chooseSource,
    missingSource,
    quickYear,
    quickCreate,
    holdsSuggestion,
    nameProblem,
    nameInput,
    dates,
    submit,
  };
}
