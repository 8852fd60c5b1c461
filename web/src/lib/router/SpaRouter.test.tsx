import { act, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type ShellCall } from '../../testing/fakeShell';
import { SpaRouterProvider, useSpaRouter, type SpaRouter } from './SpaRouter';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Sent = Record<string, unknown>;
let sent: ShellCall[];
let router: SpaRouter;

function Probe({ onMount }: { onMount?: (r: SpaRouter) => void }) {
  router = useSpaRouter();
  useEffect(() => onMount?.(router), []); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

async function mount(onMount?: (r: SpaRouter) => void) {
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => {
    root.render(
      <SpaRouterProvider>
        <Probe onMount={onMount} />
      </SpaRouterProvider>,
    );
  });
  return root;
}

const routesReported = () =>
  sent.filter((s) => s.args.code === 'route_changed').map((s) => (s.args.fields as Sent).route);
// The router checks the address again 100 ms after each navigation of its own: the tests' clock
// is moved past those checks, whatever the time the machine takes to get there.
const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(150);
  });

beforeEach(() => {
  vi.useFakeTimers();
  window.history.replaceState(null, '', '/index.html');
  sent = installFakeShell();
});
afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('hash router', () => {
  it('reads the route query when the fragment is empty', async () => {
    window.history.replaceState(null, '', '/index.html?route=/tabulo/decrypt');
    const root = await mount();
    expect(router.currentRoute).toBe('/tabulo/decrypt');
    expect(router.isMounted).toBe(true);
    await settle();
    act(() => root.unmount());
  });

  it('navigating twice to the same route reports it once, with ids masked', async () => {
    const root = await mount();
    await act(async () => router.navigate('/tabulo/dataset/ds-1/group/g-2?x=1'));
    await act(async () => router.navigate('/tabulo/dataset/ds-1/group/g-2?x=1'));
    await settle();
    expect(router.params).toEqual({ datasetId: 'ds-1', groupId: 'g-2', x: '1' });
    expect(window.location.hash).toBe('#/tabulo/dataset/ds-1/group/g-2?x=1');
    await Promise.resolve();
    expect(routesReported()).toEqual(['/', '/tabulo/dataset/:datasetId/group/:groupId']);
    await settle();
    act(() => root.unmount());
  });

  it('a navigation asked for before the router mounted is applied once it has', async () => {
    const root = await mount((r) => r.navigate('/auth/login?redirect=%2Ftabulo'));
    await settle();
    expect(window.location.hash).toBe('#/auth/login?redirect=%2Ftabulo');
    expect(router.currentRoute).toBe('/auth/login');
    expect(router.params).toEqual({ redirect: '/tabulo' });
    await settle();
    act(() => root.unmount());
  });

  it('never undoes a navigation made right after its own', async () => {
    const root = await mount();
    await act(async () => router.navigate('/'));
    await act(async () => {
      window.location.hash = '/tabulo/connections';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await settle();
    expect(window.location.hash).toBe('#/tabulo/connections');
    expect(router.currentRoute).toBe('/tabulo/connections');
    act(() => root.unmount());
  });

  it('never undoes a navigation made right after its own back to where it left', async () => {
    const root = await mount();
    await act(async () => {
      window.location.hash = '/tabulo/dataset/ds-1/datasource/new';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await act(async () => router.navigate('/tabulo/dataset/ds-1/datasource/ds_2'));
    await act(async () => {
      window.location.hash = '/tabulo/dataset/ds-1/datasource/new';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await settle();
    expect(window.location.hash).toBe('#/tabulo/dataset/ds-1/datasource/new');
    expect(router.params).toEqual({ datasetId: 'ds-1', datasourceId: 'new' });
    act(() => root.unmount());
  });

  it('follows changes of the fragment', async () => {
    const root = await mount();
    await act(async () => {
      window.location.hash = '/tabulo/uploads';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(router.currentRoute).toBe('/tabulo/uploads');
    await settle();
    act(() => root.unmount());
  });

  it('outside the provider the hook refuses', () => {
    const Bare = () => {
      useSpaRouter();
      return null;
    };
    const root = createRoot(document.createElement('div'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => act(() => root.render(<Bare />))).toThrow('useSpaRouter must be used within SpaRouterProvider');
  });
});
