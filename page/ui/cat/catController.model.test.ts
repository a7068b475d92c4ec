// Randomised test of the CAT connection against a model of what the operator
// asked for: random sequences of "Conectar" (accepted or refused by the host),
// "Desconectar", poll ticks, and the host answering its connects, disconnects
// and polls (each ok or failed) late and in any interleaving the controller
// allows. After every step the radio's answers must only reach the form for
// the connection the operator asked for last, and once every answer is in,
// the controller, its polling and the host must agree with the last request.
//
// A fixed seed keeps CI repeatable; VARLUNE_MODEL_RUNS and VARLUNE_MODEL_SEED
// run it longer or elsewhere.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatData } from '../../host/rig';
import { CatController, POLL_INTERVAL_MS, type CatHost } from './catController';
import { modelRuns } from '../../test-support/modelRuns';

const RUNS = modelRuns(300);

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

type Step =
  | { kind: 'connect' }
  | { kind: 'disconnect' }
  | { kind: 'tick' }
  | { kind: 'answerHost'; ok: boolean }
  | { kind: 'answerPoll'; ok: boolean };

const stepArb: fc.Arbitrary<Step> = fc.oneof(
  { arbitrary: fc.constant<Step>({ kind: 'connect' }), weight: 2 },
  { arbitrary: fc.constant<Step>({ kind: 'disconnect' }), weight: 2 },
  { arbitrary: fc.constant<Step>({ kind: 'tick' }), weight: 3 },
  { arbitrary: fc.boolean().map<Step>((ok) => ({ kind: 'answerHost', ok })), weight: 3 },
  { arbitrary: fc.boolean().map<Step>((ok) => ({ kind: 'answerPoll', ok })), weight: 4 },
);

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

/**
 * One run: a host whose every answer is given by the steps, and the model of
 * the operator's requests beside it.
 */
class Run {
  readonly hostCalls: Array<{ kind: 'connect' | 'disconnect'; motivo?: string; answer: Pending<unknown> }> = [];
  /** Host connects and disconnects sent and not answered yet (the controller must send them one at a time). */
  private hostInFlight = 0;
  private readonly polls: Array<{ answer: Pending<CatData>; request: number; freq: number }> = [];
  private pollsInFlight = 0;
  private nextFreq = 1_000_000;

  /** The operator's requests, numbered; `latest` is the newest. */
  private requests = 0;
  private latest: { id: number; kind: 'connect' | 'disconnect' } = { id: 0, kind: 'disconnect' };
  /** The newest request's connect was accepted by the host, and no poll of it has failed since. */
  private live = false;
  /** The request whose connect each host connect call carries, in the order sent. */
  private readonly connectRequestOf: number[] = [];
  /**
   * Connections whose poll failed while they were in place: each is stopped
   * (with "cat_failure" to the host) and its failure reported once. The report
   * comes after the host's stop, so it may come after a newer request.
   */
  private readonly failuresExpected = new Set<number>();
  private readonly failuresReported: number[] = [];

  /** Connect requests not yet sent to the host, oldest first. */
  private readonly pendingConnectIds: number[] = [];
  private answeredHostCalls = 0;
  /** The connection each answered poll was started under, by the frequency it answers. */
  private readonly pollByFreq = new Map<number, { request: number }>();
  /** What went wrong inside the controller's callbacks, where a throw would not reach the test. */
  private readonly violations: string[] = [];

  readonly cat: CatController;

  constructor() {
    const host: CatHost = {
      listPorts: async () => [],
      connect: () => this.hostCall('connect'),
      disconnect: (motivo: string) => this.hostCall('disconnect', motivo),
      getCatData: () => {
        this.pollsInFlight += 1;
        this.check(this.pollsInFlight === 1, 'two polls in flight at once');
        return new Promise<CatData>((resolve, reject) => {
          this.polls.push({
            answer: { resolve, reject },
            request: this.latest.id,
            freq: (this.nextFreq += 1),
          });
        });
      },
    };
    this.cat = new CatController(host);
  }

  private hostCall(kind: 'connect' | 'disconnect', motivo?: string): Promise<unknown> {
    this.hostInFlight += 1;
    this.check(this.hostInFlight === 1, 'a connect or disconnect sent before the one before it was answered');
    if (kind === 'connect') this.connectRequestOf.push(this.pendingConnectIds.shift()!);
    return new Promise((resolve, reject) => {
      this.hostCalls.push({ kind, ...(motivo !== undefined ? { motivo } : {}), answer: { resolve, reject } });
    });
  }

  private check(holds: boolean, what: string): void {
    if (!holds) this.violations.push(what);
  }

  private onUpdate(request: number, data: CatData): void {
    const poll = this.pollByFreq.get(data.freq_hz);
    this.check(poll !== undefined, 'an answer no poll asked for');
    this.check(request === this.latest.id, 'an answer reached the callbacks of an older connection');
    this.check(this.latest.kind === 'connect', 'an answer reached the form after "Desconectar"');
    this.check(this.live, 'an answer reached the form for a connection not in place');
    this.check(poll?.request === this.latest.id, 'an answer of a poll of an older connection reached the form');
  }

  private onError(request: number): void {
    this.check(this.failuresExpected.has(request), 'a failure reported for a connection whose polls did not fail');
    this.check(!this.failuresReported.includes(request), 'one connection reported two failures');
    this.failuresReported.push(request);
  }

  async step(step: Step): Promise<void> {
    switch (step.kind) {
      case 'connect': {
        const id = ++this.requests;
        this.latest = { id, kind: 'connect' };
        this.live = false;
        this.pendingConnectIds.push(id);
        void this.cat
          .connect(
            'p',
            '1',
            '9600',
            (data) => this.onUpdate(id, data),
            () => this.onError(id),
          )
          .then(
            (inPlace) => {
              if (inPlace) {
                this.check(this.latest.id === id, 'a superseded connect said it is in place');
                this.live = true;
              } else {
                this.check(this.latest.id !== id, 'the newest connect said it was superseded');
              }
            },
            () => this.check(this.latest.id === id, 'a superseded connect reported its failure'),
          );
        break;
      }
      case 'disconnect': {
        this.latest = { id: ++this.requests, kind: 'disconnect' };
        this.live = false;
        void this.cat.disconnect('user_disconnect').catch(() => this.check(false, 'disconnect failed'));
        break;
      }
      case 'tick':
        vi.advanceTimersByTime(POLL_INTERVAL_MS);
        break;
      case 'answerHost': {
        const call = this.hostCalls[this.answeredHostCalls];
        if (!call) break;
        this.answeredHostCalls += 1;
        this.hostInFlight -= 1;
        if (step.ok) call.answer.resolve(null);
        else call.answer.reject('[conexion] El equipo no responde');
        break;
      }
      case 'answerPoll': {
        const poll = this.polls.shift();
        if (!poll) break;
        this.pollsInFlight -= 1;
        this.pollByFreq.set(poll.freq, { request: poll.request });
        if (step.ok) {
          poll.answer.resolve({ freq_hz: poll.freq, mode: 'USB', band: '20m' });
        } else {
          if (this.live && poll.request === this.latest.id) {
            this.failuresExpected.add(poll.request);
            this.live = false;
          }
          poll.answer.reject('[timeout] El equipo no responde');
        }
        break;
      }
    }
    await settle();
    expect(this.violations).toEqual([]);
  }

  /** Answers everything still waiting (all accepted), then checks the end state against the last request. */
  async finish(): Promise<void> {
    for (
      let guard = 0;
      guard < 100 && (this.answeredHostCalls < this.hostCalls.length || this.polls.length > 0);
      guard += 1
    ) {
      if (this.answeredHostCalls < this.hostCalls.length) await this.step({ kind: 'answerHost', ok: true });
      else await this.step({ kind: 'answerPoll', ok: true });
    }
    expect(this.answeredHostCalls).toBe(this.hostCalls.length);
    expect(this.cat.connecting).toBe(false);

    // Connected exactly when the last request was a connect the host accepted
    // and no poll of it has failed; polling runs exactly then.
    expect(this.cat.connected).toBe(this.live);
    const before = this.polls.length;
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    expect(this.polls.length - before).toBe(this.live ? 1 : 0);

    // The host was left as the operator asked: its last command is a connect
    // exactly when the connection is in place.
    const last = this.hostCalls.at(-1);
    if (this.live) {
      expect(last?.kind).toBe('connect');
      expect(this.connectRequestOf.at(-1)).toBe(this.latest.id);
    } else if (last !== undefined && last.kind === 'connect') {
      // Only a refused last connect may be the host's last word.
      expect(this.latest.kind).toBe('connect');
    }
    // Each failure reported stopped the connection with "cat_failure".
    const failureStops = this.hostCalls.filter((c) => c.motivo === 'cat_failure').length;
    expect(failureStops).toBe(this.failuresExpected.size);
    expect(this.failuresReported.sort()).toEqual([...this.failuresExpected].sort());
  }
}

describe('the CAT connection against a model of the operator', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('after any sequence, answers reach only the newest connection and the end state is the last request', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(stepArb, { minLength: 1, maxLength: 60, size: 'max' }), async (steps) => {
        vi.clearAllTimers();
        const run = new Run();
        for (const step of steps) await run.step(step);
        await run.finish();
        vi.clearAllTimers();
      }),
      RUNS,
    );
  });
});
