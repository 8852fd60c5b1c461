// A long vertical list laid out in part: the items in view (of the window and of the `clip` box
// that scrolls it, when there is one), a few either side and the item that last held the focus;
// gaps keep the room of the rest, so the scroll bar and every item's place stay as if all were
// laid out. Items are measured once rendered (the element with `data-list-index`) and counted at
// the smallest measured size until then. A list out of sight lays out a window's height of its
// start. Runs on the page's thread.

import { useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type RefObject } from 'react';
import { listPieces, listWindow, MeasuredSizes, type ListWindow } from '../../lib/layout/windowing';

const OVERSCAN = 4;
// A list this short is laid out whole: it costs little, and every item is in the page for search
// and assistive technology.
const WHOLE = 100;

interface Options {
  count: number;
  keyOf: (i: number) => string;
  // The size of an item before any is measured.
  estimate: number;
  // The box that scrolls the list, when not the page itself.
  clip?: RefObject<HTMLElement | null>;
}

export function useListWindow<T extends HTMLElement>({ count, keyOf, estimate, clip }: Options) {
  const listRef = useRef<T | null>(null);
  const sizes = useMemo(() => new MeasuredSizes(estimate), [estimate]);
  const [window_, setWindow] = useState<ListWindow>({ first: 0, last: Math.min(count, 2 * OVERSCAN) });
  const [focused, setFocused] = useState<number | null>(null);
  const [, setMeasured] = useState(0);
  const sizeOf = useCallback((i: number) => sizes.get(keyOf(i)), [sizes, keyOf]);

  const update = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const r = list.getBoundingClientRect();
    let top = 0;
    let bottom = globalThis.innerHeight || 0;
    const box = clip?.current?.getBoundingClientRect();
    if (box) {
      top = Math.max(top, box.top);
      bottom = Math.min(bottom, box.bottom);
    }
    const height = globalThis.innerHeight || 0;
    const next = listWindow(count, sizeOf, Math.max(0, top - r.top), Math.max(bottom - top, height), OVERSCAN);
    setWindow((w) => (w.first === next.first && w.last === next.last ? w : next));
  }, [count, sizeOf, clip]);

  useLayoutEffect(() => {
    const options = { capture: true, passive: true } as const;
    globalThis.addEventListener('scroll', update, options);
    globalThis.addEventListener('resize', update);
    return () => {
      globalThis.removeEventListener('scroll', update, options);
      globalThis.removeEventListener('resize', update);
    };
  }, [update]);

  // After every layout: measure what was rendered, then see what is in view now. Both settle: a
  // size recorded again, or the same window, changes no state.
  const measure = useCallback(() => {
    let changed = false;
    listRef.current?.querySelectorAll<HTMLElement>(':scope > [data-list-index]').forEach((el) => {
      const i = Number(el.dataset.listIndex);
      if (i < count && sizes.set(keyOf(i), el.getBoundingClientRect().height)) changed = true;
    });
    if (changed) setMeasured((n) => n + 1);
    update();
  }, [count, sizes, keyOf, update]);
  useLayoutEffect(measure);

  const shown = useMemo(
    () =>
      count <= WHOLE
        ? { first: 0, last: count }
        : { first: Math.min(window_.first, count), last: Math.min(window_.last, count) },
    [window_, count],
  );
  const pieces = listPieces(count, sizeOf, shown, focused === null ? [] : [focused]);

  // The item holding the focus stays laid out when scrolled away, so the focus is never lost.
  const onFocus = useCallback((e: FocusEvent<HTMLElement>) => {
    const item = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-list-index]') : null;
    if (item) setFocused(Number(item.dataset.listIndex));
  }, []);

  return { listRef, pieces, onFocus };
}
