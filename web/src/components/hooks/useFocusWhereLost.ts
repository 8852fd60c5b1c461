// Puts the keyboard focus on the element `id` once it is there, when the focus has been lost to
// the page's body (a dialog that closed with the page it stood on).

import { useEffect } from 'react';

export function useFocusWhereLost(id: string | null) {
  const ready = id !== null;
  useEffect(() => {
    if (!id) return;
    const at = document.activeElement;
    if (!at || at === document.body) document.getElementById(id)?.focus();
    // Only on arrival: a later change of `id` (another tab chosen) moves nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready]);
}
