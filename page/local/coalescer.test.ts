// Folding repeated requests: one run under way, one waiting, and every request
// served by a run that started after it.
import { describe, expect, it } from 'vitest';
import { Coalescer, KeyedCoalescer } from './coalescer';

function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

describe('Coalescer', () => {
  it('runs once more after any number of requests made during a run, and each request sees a later run', async () => {
    const gates = [gate(), gate()];
    let runs = 0;
    const seen: number[] = [];
    const c = new Coalescer(async () => {
      const mine = runs++;
      await gates[mine]!.opened;
    });
    const first = c.request().then(() => seen.push(runs));
    const during = [c.request(), c.request(), c.request()].map((p) => p.then(() => seen.push(runs)));
    expect(runs).toBe(1);
    gates[0]!.open();
    await first;
    expect(runs).toBe(2);
    gates[1]!.open();
    await Promise.all(during);
    expect(runs).toBe(2);
    expect(seen).toEqual([1, 2, 2, 2]);
    expect(c.busy()).toBe(false);
  });

  it('a failed run fails its requests and does not stop the next one', async () => {
    let runs = 0;
    const c = new Coalescer(async () => {
      runs += 1;
      if (runs === 1) throw new Error('falló');
    });
    const first = c.request();
    const second = c.request();
    await expect(first).rejects.toThrow('falló');
    await expect(second).resolves.toBeUndefined();
    expect(runs).toBe(2);
  });
});

describe('KeyedCoalescer', () => {
  it('folds per key, runs keys side by side, and settles when all keys are idle', async () => {
    const open: Record<string, () => void> = {};
    const log: string[] = [];
    const k = new KeyedCoalescer(async (key) => {
      log.push(`start ${key}`);
      await new Promise<void>((resolve) => (open[key] = resolve));
      log.push(`end ${key}`);
    });
    void k.request('a');
    void k.request('b');
    void k.request('a');
    expect(log).toEqual(['start a', 'start b']);
    const settled = k.settled();
    open.b!();
    open.a!();
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(['start a', 'start b', 'end b', 'end a', 'start a']);
    open.a!();
    await settled;
    expect(k.busy('a')).toBe(false);
    expect(log.at(-1)).toBe('end a');
  });
});
