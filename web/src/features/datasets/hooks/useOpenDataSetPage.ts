// Opening a data set's page from the main area on the real window: its address, its router's
// element, its text, its reload and the console the opener writes its steps to.

import { useCallback } from 'react';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { openDataSetPage, type OpenerPage } from '../utils/openDataSetPage';

const windowPage: OpenerPage = {
  route: () => window.location.hash.replace(/^#/, ''),
  setRoute: (route) => {
    window.location.hash = route;
  },
  showsDataSetPage: () => (document.body.innerText ?? document.body.textContent ?? '').includes('DataSet'),
  hasRouter: () => !!document.querySelector('[data-spa-router="true"]'),
  reload: () => window.location.reload(),
  later: (ms, f) => void window.setTimeout(f, ms),
  console,
};

export function useOpenDataSetPage(): (id: string) => void {
  const { navigate } = useSpaRouter();
  return useCallback((id: string) => openDataSetPage(navigate, id, windowPage), [navigate]);
}
