// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { warmUpLayout } from './layoutWarmUp';
import { loadPageMarkup } from './testPage';

beforeEach(loadPageMarkup);

/** Runs `action` and gives the nodes it added to and removed from the page, in order. */
function watch(action: () => void): { added: Node[]; removed: Node[] } {
  const observer = new MutationObserver(() => undefined);
  observer.observe(document.body, { childList: true, subtree: true });
  action();
  const records = observer.takeRecords();
  observer.disconnect();
  return {
    added: records.flatMap((r) => Array.from(r.addedNodes)),
    removed: records.flatMap((r) => Array.from(r.removedNodes)),
  };
}

describe('warmUpLayout', () => {
  it('lays out an anonymous copy of the hidden logger view beside it and leaves the page as it was', () => {
    const view = document.getElementById('view-logger')!;
    const before = document.body.innerHTML;
    const { added, removed } = watch(() => warmUpLayout(view));

    expect(added).toHaveLength(1);
    expect(removed).toEqual(added);
    const copy = added[0] as HTMLElement;
    expect(copy.parentNode).toBeNull();
    // While it was there it was shown, unseen, and clashed with nothing of the page.
    expect(copy.hidden).toBe(false);
    expect(copy.classList.contains('layout-warm-up')).toBe(true);
    expect(copy.classList.contains('view')).toBe(false);
    expect(copy.getAttribute('aria-hidden')).toBe('true');
    expect(copy.querySelectorAll('[id], [name], [for]')).toHaveLength(0);
    expect(copy.id).toBe('');
    expect(copy.querySelector('.qso-form, form, input')).not.toBeNull();

    expect(document.body.innerHTML).toBe(before);
    expect(view.hidden).toBe(true);
  });

  it.each([
    [
      'a view already shown',
      () => {
        const view = document.getElementById('view-logger')!;
        view.hidden = false;
        return view;
      },
    ],
    [
      'a view warmed up before',
      () => {
        const view = document.getElementById('view-logger')!;
        warmUpLayout(view);
        return view;
      },
    ],
    [
      'a view no longer in the page',
      () => {
        const view = document.getElementById('view-logger')!;
        view.remove();
        return view;
      },
    ],
  ])('does nothing for %s', (_name, pick) => {
    const view = pick();
    expect(watch(() => warmUpLayout(view)).added).toHaveLength(0);
  });
});
