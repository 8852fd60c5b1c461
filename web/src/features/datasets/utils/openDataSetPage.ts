// Opens a data set's page from the main area, checking afterwards that the router followed: the
// address is set again when it did not change, and a router that shows no data set page a while
// later is nudged, and as a last resort the page is reloaded.

import { datasetRoute } from '../../../lib/router/routes';

const hashRoute = () => window.location.hash.replace(/^#/, '');
const showsDataSetPage = () => (document.body.innerText ?? document.body.textContent ?? '').includes('DataSet');

export function openDataSetPage(navigate: (route: string) => void, id: string): void {
  const route = datasetRoute(id);
  console.log('Navigating to edit page for DataSet:', id);
  try {
    console.log('Attempting navigation to:', route);
    navigate(route);
    window.setTimeout(() => {
      console.log('Navigation verification - Current hash:', hashRoute());
      if (hashRoute() !== route) {
        console.warn('Navigation may have failed, hash does not match expected route');
        window.location.hash = route;
      }
      window.setTimeout(() => {
        const router = document.querySelector('[data-spa-router="true"]');
        if (!router || showsDataSetPage() || !hashRoute().includes('dataset')) return;
        console.warn('SPA router not responding to dataset navigation, attempting direct navigation');
        window.location.hash = '';
        window.setTimeout(() => (window.location.hash = route), 100);
        window.setTimeout(() => {
          if (!showsDataSetPage() && hashRoute().includes('dataset')) {
            console.error('All navigation attempts failed, forcing page reload');
            window.location.reload();
          }
        }, 1000);
      }, 500);
    }, 100);
  } catch (error) {
    console.error('Navigation failed:', error);
    window.location.hash = route;
  }
}
