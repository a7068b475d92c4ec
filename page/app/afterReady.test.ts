// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The queue is module state: each test takes a fresh copy.
async function fresh(): Promise<typeof import('./afterReady')> {
  vi.resetModules();
  return import('./afterReady');
}

describe('afterReady', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('runs nothing before the ready mark, then every task in order, one per turn; a failing task stops none', async () => {
    const { afterReady, releaseAfterReady } = await fresh();
    const ran: string[] = [];
    afterReady(() => ran.push('catalogue'));
    afterReady(() => {
      throw new Error('sin anfitrión');
    });
    afterReady(() => ran.push('ports'));
    await vi.runAllTimersAsync();
    expect(ran).toEqual([]);

    releaseAfterReady();
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual(['catalogue']);
    await vi.runAllTimersAsync();
    expect(ran).toEqual(['catalogue', 'ports']);
    expect(console.error).toHaveBeenCalledWith('[Desktop] Tarea de inicio falló:', new Error('sin anfitrión'));
  });

  it('a task queued after the ready mark runs on a later turn', async () => {
    const { afterReady, releaseAfterReady } = await fresh();
    releaseAfterReady();
    const task = vi.fn();
    afterReady(task);
    expect(task).not.toHaveBeenCalled();
    await vi.runAllTimersAsync();
    expect(task).toHaveBeenCalledTimes(1);
  });

  it.each([
    { shownAtFirst: true, runs: [1, 1, 1] },
    // Runs when the element is first shown, and only then.
    { shownAtFirst: false, runs: [0, 1, 1] },
  ])(
    'whenShown runs the task once the element is shown (shown at first: $shownAtFirst)',
    async ({ shownAtFirst, runs }) => {
      vi.useRealTimers();
      const { whenShown } = await fresh();
      const view = document.createElement('section');
      view.hidden = !shownAtFirst;
      document.body.append(view);
      const task = vi.fn();
      const seen: number[] = [];
      const tick = (): Promise<void> => new Promise((r) => setTimeout(r, 0));
      whenShown(view, task);
      await tick();
      seen.push(task.mock.calls.length);
      view.hidden = false;
      await tick();
      seen.push(task.mock.calls.length);
      view.hidden = true;
      await tick();
      view.hidden = false;
      await tick();
      seen.push(task.mock.calls.length);
      expect(seen).toEqual(runs);
      view.remove();
    },
  );
});
