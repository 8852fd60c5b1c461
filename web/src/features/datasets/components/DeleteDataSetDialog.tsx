// The question before a data set is deleted (from its card or its page).

import { ConfirmDialog } from '../../../components/ConfirmDialog';
import type { DataSet } from '../../../lib/model/records';
import { deleteQuestion } from '../utils/listing';

export function DeleteDataSetDialog({
  dataSet,
  open,
  onCancel,
  onDelete,
}: {
  dataSet: DataSet;
  open: boolean;
  onCancel: () => void;
  onDelete: () => void;
}) {
  return (
    <ConfirmDialog
      open={open}
      title="Delete data set"
      message={deleteQuestion(dataSet)}
      confirmLabel="Delete"
      destructive
      onCancel={onCancel}
      onConfirm={() => {
        onCancel();
        onDelete();
      }}
    />
  );
}
