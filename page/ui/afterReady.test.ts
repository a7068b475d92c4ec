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
});
