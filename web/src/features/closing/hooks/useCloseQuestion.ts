// The question the window asks before it closes or restarts, while one is open: set when the
// program asks, cleared when the user answers or the program withdraws it (it was answered in
// the window's own dialog instead). A failed answer is logged; the program then asks natively.

import { useCallback, useState } from 'react';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { logger } from '../../../lib/telemetry/logger';
import { answerCloseQuestion, onCloseQuestion, type CloseQuestion } from '../api/closeQuestion';

const LOGS = { ok: 'Close question listener set up', failed: 'Could not listen for the close question:' };

export function useCloseQuestion() {
  const [question, setQuestion] = useState<CloseQuestion | null>(null);
  useShellEvent(
    onCloseQuestion,
    (q: CloseQuestion) => setQuestion((shown) => (q.open ? q : shown?.number === q.number ? null : shown)),
    LOGS,
  );
  const answer = useCallback(
    (close: boolean) => {
      if (!question) return;
      setQuestion(null);
      logger.info('Close question answered', { kind: question.kind, close: String(close) });
      answerCloseQuestion(question.number, close).catch((e) =>
        logger.warn('The close question could not be answered:', e),
      );
    },
    [question],
  );
  return { question, answer };
}
