// The shared template folder: the one stored, choosing another with the folder dialog (logged)
// and clearing it.

import { useState } from 'react';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { logger } from '../../../lib/telemetry/logger';
import { getTemplateFolder, setTemplateFolder } from '../../templates/api/templateFolder';

export function useTemplateFolder(onFolderChange?: (folder: string | null) => void) {
  const [folder, setFolder] = useState<string | null>(getTemplateFolder);

  function change(next: string | null) {
    setTemplateFolder(next);
    setFolder(next);
    onFolderChange?.(next);
  }

  async function choose() {
    try {
      const picked = await selectFolderDialog(folder ?? undefined);
      if (!picked) return;
      change(picked);
      logger.info('Shared template folder set');
    } catch (error) {
      logger.warn('Failed to pick shared template folder:', error);
    }
  }

  return { change, choose, folder };
}
