import { act, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { usePageMessages, type PageMessages } from '../../../components/hooks/usePageMessages';
import { StatusBoxes } from './StatusBoxes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
let status: PageMessages;

// The editor's boxes above, and further down the place where a refused query says why.
function Editor() {
  const messages = usePageMessages();
  useEffect(() => {
    status = messages;
  });
  return (
    <>
      <StatusBoxes status={messages} />
      <div style={{ height: 2000 }} />
      <div id="query-failure" data-testid="query-failure">
        SELECT 1 FROM nowhere{'\n'}^
      </div>
    </>
  );
}

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
});

describe('StatusBoxes', () => {
  it('brings a new error into view, or the reason further down that it points at, each time it is shown', async () => {
    const seen: string[] = [];
    // jsdom lays out nothing and has no scrollIntoView: record what would be scrolled to.
    Element.prototype.scrollIntoView = function (this: Element) {
      seen.push(this.getAttribute('data-testid') ?? this.tagName);
    };
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root.render(<Editor />));

    const cases: { what: string; show: () => void; brought: string }[] = [
      {
        what: 'a failure said in the box',
        show: () => status.showError('Please test the connection first'),
        brought: 'editor-error',
      },
      {
        what: 'a refused query',
        show: () => status.showError('Failed to preview data', 'The query was not run.', { reveal: 'query-failure' }),
        brought: 'query-failure',
      },
      {
        what: 'the same refusal again',
        show: () => status.showError('Failed to preview data', 'The query was not run.', { reveal: 'query-failure' }),
        brought: 'query-failure',
      },
      {
        what: 'a reason that is not on the page',
        show: () => status.showError('Failed to preview data', 'The query was not run.', { reveal: 'nowhere' }),
        brought: 'editor-error',
      },
    ];
    for (const c of cases) {
      seen.length = 0;
      await act(async () => c.show());
      expect(seen, c.what).toEqual([c.brought]);
    }
  });
});
