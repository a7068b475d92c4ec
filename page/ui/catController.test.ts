import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatData } from '../host/rig';
import { CatController, POLL_INTERVAL_MS, type CatHost } from './catController';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

const data = (freq_hz: number): CatData => ({ freq_hz, mode: 'USB', band: '20m' });

/** A host whose polls are answered by hand, in any order. */
function scriptedHost() {
  const polls: Array<Deferred<CatData>> = [];
  const host = {
    listPorts: vi.fn(async () => ['/dev/ttyUSB0']),
    connect: vi.fn(async () => null),
    disconnect: vi.fn(async () => null),
    getCatData: vi.fn(() => {
      const d = deferred<CatData>();
      polls.push(d);
      return d.promise;
    }),
  } satisfies CatHost;
  return { host, polls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('CatController', () => {
  it('polls at once and on every 300 ms tick, even while earlier polls are unanswered', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    await cat.connect('/dev/ttyUSB0', '1', '9600', vi.fn(), vi.fn());
    expect(host.connect).toHaveBeenCalledWith('/dev/ttyUSB0', '1', '9600');
    expect(cat.connected).toBe(true);
    expect(polls).toHaveLength(1);
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(4);
    await cat.disconnect('user_disconnect');
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(4);
  });

  it('applies current answers in arrival order and drops answers that arrive after a stop', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    const onUpdate = vi.fn();
    await cat.connect('p', '1', '9600', onUpdate, vi.fn());
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    polls[1]!.resolve(data(7_074_000));
    polls[0]!.resolve(data(14_074_000));
    await settle();
    expect(onUpdate.mock.calls.map((c) => (c[0] as CatData).freq_hz)).toEqual([7_074_000, 14_074_000]);

    // "Desconectar" while a poll is under way: its late answer is not applied.
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    const late = polls[2]!;
    await cat.disconnect('user_disconnect');
    expect(host.disconnect).toHaveBeenCalledWith('user_disconnect');
    expect(cat.connected).toBe(false);
    late.resolve(data(21_074_000));
    await settle();
    expect(onUpdate).toHaveBeenCalledTimes(2);
  });

  it('a poll of an earlier connection neither updates nor fails the new one', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    const first = { onUpdate: vi.fn(), onError: vi.fn() };
    await cat.connect('p', '1', '9600', first.onUpdate, first.onError);
    const second = { onUpdate: vi.fn(), onError: vi.fn() };
    await cat.connect('p', '1', '9600', second.onUpdate, second.onError);
    polls[0]!.reject('[conexion] perdida');
    polls[1]!.resolve(data(3_573_000));
    await settle();
    expect(first.onUpdate).not.toHaveBeenCalled();
    expect(first.onError).not.toHaveBeenCalled();
    expect(host.disconnect).not.toHaveBeenCalled();
    expect(cat.connected).toBe(true);
    expect(second.onUpdate).toHaveBeenCalledWith(data(3_573_000));
    await cat.disconnect();
    expect(host.disconnect).toHaveBeenLastCalledWith('unknown');
  });

  it('a failed poll stops polling, disconnects with "cat_failure" and reports once', async () => {
    const { host, polls } = scriptedHost();
    host.disconnect.mockRejectedValue('ya desconectado');
    const cat = new CatController(host);
    const onError = vi.fn();
    await cat.connect('p', '1', '9600', vi.fn(), onError);
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    polls[0]!.reject('[timeout] El equipo no responde');
    polls[1]!.reject('[timeout] otra vez');
    await settle();
    expect(host.disconnect).toHaveBeenCalledTimes(1);
    expect(host.disconnect).toHaveBeenCalledWith('cat_failure');
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledWith('[timeout] El equipo no responde');
    expect(cat.connected).toBe(false);
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 5);
    expect(polls).toHaveLength(2);
  });

  it('a refused connection starts no polling and reaches the caller', async () => {
    const { host, polls } = scriptedHost();
    host.connect.mockRejectedValue('No se pudo abrir el puerto');
    const cat = new CatController(host);
    await expect(cat.connect('p', '1', '9600', vi.fn(), vi.fn())).rejects.toBe('No se pudo abrir el puerto');
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(0);
    expect(cat.connected).toBe(false);
  });

  it('disconnect never fails', async () => {
    const { host } = scriptedHost();
    host.disconnect.mockRejectedValue(new Error('host caído'));
    await expect(new CatController(host).disconnect('logout')).resolves.toBeUndefined();
  });
});
