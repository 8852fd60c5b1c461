// The window's question before it closes, or before the program restarts into an installed
// update, while work runs: the program sends it as an event, the page shows it as its own dialog
// and sends the answer back.

import { invokeCommand, listenEvent, type CloseQuestion } from '../../../lib/native/invoke';

export type { CloseQuestion } from '../../../lib/native/invoke';

export const onCloseQuestion = (handler: (q: CloseQuestion) => void) => listenEvent('close-question', handler);

// `close` true: stop the running work and close (or restart) now; false: keep working (or wait
// for the work before restarting).
export function answerCloseQuestion(number: number, close: boolean): Promise<null> {
  return invokeCommand('answer_close_question', { number, close });
}
