import { describe, expect, it } from 'vitest';
import { openDataSetPage, type OpenerPage } from './openDataSetPage';

// A page whose clock the test moves: `after(ms)` runs every check due by then.
function fakePage(start: string, shows: (route: string) => boolean) {
  let now = 0;
  let route = start;
  const due: { at: number; f: () => void }[] = [];
  const routes: string[] = [];
  const page: OpenerPage & { reloads: number } = {
    reloads: 0,
    route: () => route,
    setRoute: (r) => {
      route = r;
      routes.push(r);
    },
    showsDataSetPage: () => shows(route),
    hasRouter: () => true,
    reload: () => void page.reloads++,
    later: (ms, f) => void due.push({ at: now + ms, f }),
    console: { log: () => {}, warn: () => {}, error: () => {} },
  };
  const after = (ms: number) => {
    const until = now + ms;
    for (
      let next = due.sort((a, b) => a.at - b.at)[0];
      next && next.at <= until;
      next = due.sort((a, b) => a.at - b.at)[0]
    ) {
      due.shift();
      now = next.at;
      next.f();
    }
    now = until;
  };
  return { page, after, routes, go: (r: string) => void (route = r) };
}

const DATASET = '/tabulo/dataset/ds_1';
const EDITOR = '/tabulo/dataset/ds_1/datasource/new';

describe('opening a data set page', () => {
  it.each([
    ['before the first check', 50],
    ['between the checks', 300],
    ['while the router is nudged', 650],
  ])('never undoes a navigation the user makes %s', (_n, at) => {
    const t = fakePage('/tabulo', () => false);
    openDataSetPage((r) => t.go(r), 'ds_1', t.page);
    t.after(at);
    t.go(EDITOR);
    t.after(3000);
    expect(t.page.route()).toBe(EDITOR);
    expect(t.page.reloads).toBe(0);
  });

  it('sets the address itself when the router did not move, and leaves a shown page alone', () => {
    const t = fakePage('/tabulo', (r) => r === DATASET);
    openDataSetPage(() => {}, 'ds_1', t.page);
    t.after(3000);
    expect(t.routes).toEqual([DATASET]);
    expect(t.page.reloads).toBe(0);
  });

  it('nudges a router that shows nothing, then reloads', () => {
    const t = fakePage('/tabulo', () => false);
    openDataSetPage((r) => t.go(r), 'ds_1', t.page);
    t.after(3000);
    expect(t.routes).toEqual(['', DATASET]);
    expect(t.page.reloads).toBe(1);
  });
});
