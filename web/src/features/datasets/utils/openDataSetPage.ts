// Opens a data set's page from the main area, checking afterwards that the router followed: the
// address is set again when it did not change, and a router that shows no data set page a while
// later is nudged, and as a last resort the page is reloaded. Every check first makes sure the
// address is still the one it opened (or, before the router moved, the one it left): once the
// user has gone on to another page, the opener does nothing more, so it never undoes a later
// navigation. Each step writes a console line. The window is reached only through the page
// given (the main area's hook gives the real one); no React.

import { datasetRoute } from '../../../lib/router/routes';

// The page as the opener sees it (the window, or a stand-in in tests).
export interface OpenerPage {
  route(): string;
  setRoute(route: string): void;
  showsDataSetPage(): boolean;
  hasRouter(): boolean;
  reload(): void;
  later(ms: number, f: () => void): void;
  console: Pick<Console, 'log' | 'warn' | 'error'>;
}

export function openDataSetPage(navigate: (route: string) => void, id: string, page: OpenerPage): void {
  const route = datasetRoute(id);
  const left = page.route();
  const say = page.console;
  say.log('Navigating to edit page for DataSet:', id);
  try {
    say.log('Attempting navigation to:', route);
    navigate(route);
    page.later(100, () => {
      const now = page.route();
      say.log('Navigation verification - Current hash:', now);
      if (now !== route) {
        if (now !== left) return; // the user has gone on
        say.warn('Navigation may have failed, hash does not match expected route');
        page.setRoute(route);
      }
      page.later(500, () => {
        if (page.route() !== route || !page.hasRouter() || page.showsDataSetPage()) return;
        say.warn('SPA router not responding to dataset navigation, attempting direct navigation');
        page.setRoute('');
        page.later(100, () => {
          if (page.route() === '') page.setRoute(route);
        });
        page.later(1000, () => {
          if (page.route() === route && !page.showsDataSetPage()) {
            say.error('All navigation attempts failed, forcing page reload');
            page.reload();
          }
        });
      });
    });
  } catch (error) {
    say.error('Navigation failed:', error);
    page.setRoute(route);
  }
}
