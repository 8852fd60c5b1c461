// The question before a saved SQL connection is deleted; deleting removes it from the store.

import { ConfirmDialog } from '../../../components/ConfirmDialog';
import type { SqlConnection } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';

interface DeleteConnectionDialogProps {
  // The connection asked about; null keeps the dialog closed.
  connection: SqlConnection | null;
  onClose: () => void;
  // Told of the connection once it is deleted.
  onDeleted?: (connection: SqlConnection) => void;
}

export function DeleteConnectionDialog({ connection, onClose, onDeleted }: DeleteConnectionDialogProps) {
  const { deleteConnection } = useConnectionStore();
  return (
    <ConfirmDialog
      open={connection !== null}
      title="Delete connection"
      message="Are you sure you want to delete this connection?"
      confirmLabel="Delete"
      destructive
      onCancel={onClose}
      onConfirm={() => {
        if (connection && deleteConnection(connection.id)) onDeleted?.(connection);
        onClose();
      }}
    />
  );
}
