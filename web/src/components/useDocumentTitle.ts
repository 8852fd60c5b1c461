// The window's title names the page shown ("Data sets – Kestrow Vantel Tabulo"), so that assistive
// tools and the task switcher say where the user is.

import { useEffect } from 'react';

export const PRODUCT_TITLE = 'Kestrow Vantel Tabulo';

const documentTitle = (page: string | null | undefined) => (page ? `${page} – ${PRODUCT_TITLE}` : PRODUCT_TITLE);

export function useDocumentTitle(page: string | null | undefined): void {
  const title = documentTitle(page);
  useEffect(() => {
    document.title = title;
  }, [title]);
}
