// Randomised test of the save lane against a model of what was asked: random
// sequences of Enters (some refused by the checks), bursts from another
// program, edits, local writes that succeed or fail and are answered late in
// any order the lane allows, and time passing. Saves and edits must reach the
// local queue one at a time in the order asked; each outcome must be its own
// write's and come in that order; and every saved QSO, and no other, must be
// drawn into the list once, in the order saved, only while no save is under way.
//
// A fixed seed keeps CI repeatable; VARLUNE_MODEL_RUNS and VARLUNE_MODEL_SEED
// run it longer or elsewhere.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  inOrder,
  installQsoSave,
  saveNewQso,
  saveNewQsos,
  savesPending,
  SAVES_PAUSE_MS,
  type QsoValues,
  type SaveDeps,
} from './qsoSave';
import { resetState } from '../state';
import { openInLogger, testActivation } from '../testActivation';
import type { LoggerQso } from '../../local/loggerQso';
import { modelRuns } from '../../test-support/modelRuns';

const RUNS = modelRuns(200);

type Step =
  | { kind: 'enter'; refused: boolean; fails: boolean }
  | { kind: 'burst'; size: number; fails: boolean }
  | { kind: 'edit'; fails: boolean }
  | { kind: 'answer'; count: number }
  | { kind: 'time'; ms: number };

const stepArb: fc.Arbitrary<Step> = fc.oneof(
  {
    weight: 4,
    arbitrary: fc.record({
      kind: fc.constant('enter' as const),
      refused: fc.nat({ max: 4 }).map((n) => n === 0),
      fails: fc.boolean(),
    }),
  },
  {
    weight: 1,
    arbitrary: fc.record({
      kind: fc.constant('burst' as const),
      size: fc.integer({ min: 1, max: 3 }),
      fails: fc.boolean(),
    }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('edit' as const), fails: fc.boolean() }) },
  { weight: 4, arbitrary: fc.record({ kind: fc.constant('answer' as const), count: fc.integer({ min: 1, max: 3 }) }) },
  {
    weight: 2,
    arbitrary: fc.record({ kind: fc.constant('time' as const), ms: fc.constantFrom(10, 60, SAVES_PAUSE_MS + 1) }),
  },
);

const values = (call: string): QsoValues => ({
  indicativoCazador: call,
  banda: '20m',
  modo: 'FT8',
  fecha: '2026-12-15',
  hora: '13:45',
});

async function runSteps(steps: readonly Step[], s: fc.Scheduler): Promise<void> {
  let ids = 0;
  let inLane = 0;
  /** The lane's jobs in the order asked (the calls it must reach the queue in), with the outcome each must give. */
  const asked: Array<{ job: string; fails: boolean }> = [];
  const started: string[] = [];
  const outcomes: string[] = [];
  const expectedOutcomes: string[] = [];
  const shown: string[] = [];
  const violations: string[] = [];
  const check = (holds: boolean, what: string): void => {
    if (!holds) violations.push(what);
  };

  /** One local write: checks it is alone and in order, then answers when the scheduler says. */
  const write = (job: string): Promise<unknown> => {
    inLane += 1;
    check(inLane === 1, `${job} started while another write was under way`);
    started.push(job);
    const plan = asked[started.length - 1];
    check(plan?.job === job, `${job} started out of order (expected ${plan?.job})`);
    return s.schedule(Promise.resolve(job), job).then((done) => {
      inLane -= 1;
      if (plan?.fails) throw new Error(`fallo ${done}`);
      return null;
    });
  };
  const showRows = (entries: ReadonlyArray<{ qsoId: string }>): void => {
    check(!savesPending(), 'rows drawn while a save was under way');
    shown.push(...entries.map((e) => e.qsoId));
  };
  const deps: SaveDeps = {
    currentUser: () => ({ uid: 'uid-1' }),
    newQsoId: () => `q${++ids}`,
    saveQso: (_activationId: string, qsoId: string) => write(qsoId),
    showSavedQso: (_activationId: string, qsoId: string, _qso: LoggerQso) => showRows([{ qsoId }]),
    saveQsos: (_activationId, entries) => write(entries.map((e) => e.qsoId).join('+')),
    showSavedQsos: (_activationId, entries) => showRows(entries),
  };
  installQsoSave(deps);

  const savedInOrder: string[] = [];
  /** A job asked of the lane, the outcomes it must give and, for saves, the QSOs it must draw. */
  const plan = (job: string, outcomeIds: readonly string[], fails: boolean, draws: boolean): void => {
    asked.push({ job, fails });
    for (const id of outcomeIds) {
      expectedOutcomes.push(`${id} ${fails ? 'fallo' : 'ok'}`);
      if (draws && !fails) savedInOrder.push(id);
    }
  };
  for (const step of steps) {
    switch (step.kind) {
      case 'enter': {
        if (step.refused) {
          // The checks refuse it: nothing reaches the lane.
          void saveNewQso(values('  ')).then((o) => check(!o.ok, 'a QSO without a call sign was saved'));
          break;
        }
        const id = `q${ids + 1}`;
        plan(id, [id], step.fails, true);
        void saveNewQso(values(`EA${id}`)).then((o) => outcomes.push(`${o.ok ? o.id : id} ${o.ok ? 'ok' : 'fallo'}`));
        break;
      }
      case 'burst': {
        const burstIds = Array.from({ length: step.size }, (_, i) => `q${ids + 1 + i}`);
        plan(burstIds.join('+'), burstIds, step.fails, true);
        void saveNewQsos(burstIds.map((id) => values(`EA${id}`))).then((list) =>
          list.forEach((o, i) => outcomes.push(`${burstIds[i]} ${o.ok ? 'ok' : 'fallo'}`)),
        );
        break;
      }
      case 'edit': {
        const job = `edit${asked.length}`;
        plan(job, [job], step.fails, false);
        void inOrder(() => write(job)).then(
          () => outcomes.push(`${job} ok`),
          () => outcomes.push(`${job} fallo`),
        );
        break;
      }
      case 'answer':
        for (let i = 0; i < step.count && s.count() > 0; i += 1) await s.waitOne();
        break;
      case 'time':
        vi.advanceTimersByTime(step.ms);
        break;
    }
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(violations).toEqual([]);
  }

  // Every write answered, also those the lane starts as earlier ones end.
  for (;;) {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    if (s.count() === 0) break;
    await s.waitAll();
  }
  vi.advanceTimersByTime(SAVES_PAUSE_MS + 1);
  expect(violations).toEqual([]);
  expect(started).toEqual(asked.map((a) => a.job));
  expect(outcomes).toEqual(expectedOutcomes);
  expect(shown).toEqual(savedInOrder);
  expect(savesPending()).toBe(false);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the save lane against a model of what was asked', () => {
  it(
    'one write at a time in the order asked, each outcome its own, and every saved QSO drawn once in order',
    async () => {
      await fc.assert(
        fc.asyncProperty(
          fc.array(stepArb, { minLength: 1, maxLength: 40, size: 'max' }),
          fc.scheduler(),
          async (steps, s) => {
            resetState();
            openInLogger(testActivation('act-1', ['QZ5RT']), 'QZ5RT', 'QZ1DEM');
            await runSteps(steps, s);
          },
        ),
        RUNS,
      );
    },
    Math.max(20_000, RUNS.numRuns * 100),
  );
});
