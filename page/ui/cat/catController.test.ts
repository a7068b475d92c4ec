import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatData } from '../../host/rig';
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
  it('polls at once and on every 300 ms tick, skipping ticks while a poll is unanswered', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    expect(await cat.connect('/dev/ttyUSB0', '1', '9600', vi.fn(), vi.fn())).toBe(true);
    expect(host.connect).toHaveBeenCalledWith('/dev/ttyUSB0', '1', '9600');
    expect(cat.connected).toBe(true);
    expect(polls).toHaveLength(1);
    // A slow radio: the ticks meanwhile start nothing.
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(1);
    polls[0]!.resolve(data(14_074_000));
    await settle();
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    expect(polls).toHaveLength(2);
    polls[1]!.resolve(data(14_074_000));
    await settle();
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    expect(polls).toHaveLength(3);
    await cat.disconnect('user_disconnect');
    polls[2]!.resolve(data(14_074_000));
    await settle();
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(3);
  });

  it('applies current answers and drops an answer that arrives after "Desconectar"', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    const onUpdate = vi.fn();
    await cat.connect('p', '1', '9600', onUpdate, vi.fn());
    polls[0]!.resolve(data(7_074_000));
    await settle();
    expect(onUpdate).toHaveBeenCalledWith(data(7_074_000));

    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    const late = polls[1]!;
    await cat.disconnect('user_disconnect');
    expect(host.disconnect).toHaveBeenCalledWith('user_disconnect');
    expect(cat.connected).toBe(false);
    late.resolve(data(21_074_000));
    await settle();
    expect(onUpdate).toHaveBeenCalledTimes(1);
  });

  it('a poll of an earlier connection neither updates nor fails the new one', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    const first = { onUpdate: vi.fn(), onError: vi.fn() };
    await cat.connect('p', '1', '9600', first.onUpdate, first.onError);
    const second = { onUpdate: vi.fn(), onError: vi.fn() };
    await cat.connect('p', '1', '9600', second.onUpdate, second.onError);
    polls[0]!.reject('[conexion] perdida');
    await settle();
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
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
    polls[0]!.reject('[timeout] El equipo no responde');
    await settle();
    expect(host.disconnect).toHaveBeenCalledTimes(1);
    expect(host.disconnect).toHaveBeenCalledWith('cat_failure');
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledWith('[timeout] El equipo no responde');
    expect(cat.connected).toBe(false);
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 5);
    expect(polls).toHaveLength(1);
  });

  it('a disconnect asked for while connecting is sent after the connect, and the connection starts no polling', async () => {
    const { host, polls } = scriptedHost();
    const answer = deferred<null>();
    host.connect.mockReturnValueOnce(answer.promise);
    const cat = new CatController(host);
    const connecting = cat.connect('p', '1', '9600', vi.fn(), vi.fn());
    expect(cat.connecting).toBe(true);
    const disconnecting = cat.disconnect('activacion_change');
    await settle();
    expect(host.disconnect).not.toHaveBeenCalled();
    answer.resolve(null);
    expect(await connecting).toBe(false);
    await disconnecting;
    expect(host.disconnect).toHaveBeenCalledWith('activacion_change');
    vi.advanceTimersByTime(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(0);
    expect([cat.connected, cat.connecting]).toEqual([false, false]);
  });

  it('a connect asked for while disconnecting is sent after the disconnect, and wins', async () => {
    const { host, polls } = scriptedHost();
    const cat = new CatController(host);
    await cat.connect('p', '1', '9600', vi.fn(), vi.fn());
    polls[0]!.resolve(data(1));
    const answer = deferred<null>();
    host.disconnect.mockReturnValueOnce(answer.promise);
    const disconnecting = cat.disconnect('user_disconnect');
    const connecting = cat.connect('p', '1', '9600', vi.fn(), vi.fn());
    await settle();
    expect(host.connect).toHaveBeenCalledTimes(1);
    answer.resolve(null);
    await disconnecting;
    expect(await connecting).toBe(true);
    expect(host.connect).toHaveBeenCalledTimes(2);
    expect(cat.connected).toBe(true);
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
