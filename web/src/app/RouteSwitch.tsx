// Turns the router's current route into a page; an unknown route shows the home page.

import { CenteredSpinner } from '../components/CenteredSpinner';
import { useRoutePage } from './hooks/useRoutePage';
import { PAGES } from './pages';

export function RouteSwitch() {
  const { currentRoute, isMounted, key } = useRoutePage();
  if (!isMounted) return <CenteredSpinner text="Loading application..." fullScreen />;
  if (key === 'fallback') return <PAGES.home />;
  const Page = PAGES[key];
  // The main extract area is built afresh on every route change.
  return key === 'tabulo' ? <Page key={currentRoute} /> : <Page />;
}
