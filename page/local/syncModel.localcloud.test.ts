// Model-based randomised test of the local store and the synchroniser: random
// sequences of what the operator and the network do (save, edit, delete,
// synchronise, go offline, come back, a slow or refusing cloud, a QSO logged
// elsewhere, the host killed and started again) run against the page's own
// code in a process of its own, on a real SQLite file and the real Firebase SDK
// against localcloud. The model is the operator's intent: the last saved
// version of every QSO not deleted. After the final synchronisation the cloud
// must hold exactly that (no QSO missing, none extra, none twice, each with its
// last saved fields and with the fields the form does not own untouched), and
// the local queue must be empty.
//
// A fixed seed and a few runs here; VARLUNE_MODEL_RUNS=200 (and optionally
// VARLUNE_MODEL_SEED) runs longer. A failing sequence found this way is kept
// below as a regular case.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  DEMO_UID,
  seedActivation,
  startLocalcloud,
  type LocalcloudHandle,
  type LocalcloudFault,
} from '../test-support/localcloud';
import type { QsoEntry, StoreState } from '../test-support/pageProcess';
import { bundlePageProcess, PageProcess } from '../test-support/pageProcessHarness';
import { modelRuns } from '../test-support/modelRuns';

const RUNS = modelRuns(4, 20261215);
const MAX_COMMANDS = 30;

let cloud: LocalcloudHandle;
let bundle: string;
let dir: string;
let runNumber = 0;

beforeAll(async () => {
  [cloud, bundle] = await Promise.all([startLocalcloud(), bundlePageProcess()]);
  dir = mkdtempSync(path.join(tmpdir(), 'varlune-model-'));
}, 120_000);

afterAll(async () => {
  await cloud?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// ---------------------------------------------------------------------------
// The model and the system under test

interface ModelQso {
  entry: QsoEntry;
  /** Logged elsewhere: known here from the cloud only, with fields the form does not own. */
  remote: boolean;
}

interface Model {
  qsos: Map<string, ModelQso>;
  nextId: number;
  online: boolean;
  /** The longest delay the cloud adds now (ms), for letting requests land before a restart. */
  delayMs: number;
}

interface Real {
  activationId: string;
  databaseFile: string;
  page: PageProcess;
  /** Every page process of the run, killed ones included (their unhandled failures count). */
  pages: PageProcess[];
}

const qsoPath = (activationId: string, id: string) => `activaciones/${activationId}/qsos/${id}`;

/** The fields a QSO logged elsewhere has, some of which the form never shows. */
function remoteDocument(entry: QsoEntry): Record<string, unknown> {
  return {
    indicativoCazador: entry.indicativoCazador,
    indicativoActivador: 'QZ5RT',
    banda: '20m',
    modo: 'SSB',
    fecha: { $timestamp: '2024-05-01T00:00:00Z' },
    hora: entry.hora,
    rstEnviado: '59',
    rstRecibido: '59',
    nombreCazador: entry.nombreCazador,
    registradoPorUid: DEMO_UID,
    fuenteImportacion: 'adif',
    zonaCQ: 9,
    estado: 'duplicado',
    duplicadoDeQsoId: 'otro',
  };
}

function newId(model: Model): string {
  model.nextId += 1;
  return `Mdl${String(model.nextId).padStart(17, '0')}`;
}

/** The id of the `pick`-th QSO of the model, in a fixed order. */
function pickId(model: Model, pick: number): string {
  const ids = [...model.qsos.keys()].sort();
  return ids[pick % ids.length]!;
}

/**
 * The QSO as the list would hand it over: its fields (the cloud's for a QSO
 * known only from there) and a badge that may be stale: what is stored decides.
 */
function listed(id: string, qso: ModelQso, badge: string): Record<string, unknown> & { id: string } {
  const fields = qso.remote
    ? { ...remoteDocument(qso.entry), fecha: '2024-05-01T00:00:00.000Z' }
    : { ...qso.entry, indicativoActivador: 'QZ5RT' };
  return { ...fields, ...qso.entry, id, estadoSync: badge };
}

type Command = fc.AsyncCommand<Model, Real>;

class Save implements Command {
  constructor(readonly entry: QsoEntry) {}
  check = () => true;
  async run(model: Model, real: Real): Promise<void> {
    const id = newId(model);
    model.qsos.set(id, { entry: this.entry, remote: false });
    await real.page.send({ op: 'save', id, qso: this.entry });
  }
  toString = () => `Save(${JSON.stringify(this.entry)})`;
}

class LoggedElsewhere implements Command {
  constructor(readonly entry: QsoEntry) {}
  check = () => true;
  async run(model: Model, real: Real): Promise<void> {
    const id = newId(model);
    model.qsos.set(id, { entry: this.entry, remote: true });
    await cloud.put(qsoPath(real.activationId, id), remoteDocument(this.entry));
  }
  toString = () => `LoggedElsewhere(${JSON.stringify(this.entry)})`;
}

class Edit implements Command {
  constructor(
    readonly pick: number,
    readonly entry: QsoEntry,
    readonly badge: string,
  ) {}
  check = (model: Readonly<Model>) => model.qsos.size > 0;
  async run(model: Model, real: Real): Promise<void> {
    const id = pickId(model, this.pick);
    const qso = model.qsos.get(id)!;
    const item = listed(id, qso, this.badge);
    qso.entry = this.entry;
    await real.page.send({ op: 'edit', listed: item, qso: this.entry });
  }
  toString = () => `Edit(${this.pick}, ${JSON.stringify(this.entry)}, ${this.badge})`;
}

class Delete implements Command {
  constructor(
    readonly pick: number,
    readonly badge: string,
  ) {}
  check = (model: Readonly<Model>) => model.qsos.size > 0;
  async run(model: Model, real: Real): Promise<void> {
    const id = pickId(model, this.pick);
    const item = listed(id, model.qsos.get(id)!, this.badge);
    model.qsos.delete(id);
    await real.page.send({ op: 'delete', listed: item });
  }
  toString = () => `Delete(${this.pick}, ${this.badge})`;
}

class Synchronise implements Command {
  check = () => true;
  async run(_model: Model, real: Real): Promise<void> {
    await real.page.send({ op: 'sync' });
  }
  toString = () => 'Synchronise';
}

class SetOnline implements Command {
  constructor(readonly online: boolean) {}
  check = () => true;
  async run(model: Model, real: Real): Promise<void> {
    model.online = this.online;
    await real.page.send({ op: 'online', online: this.online });
  }
  toString = () => (this.online ? 'ComeBack' : 'GoOffline');
}

const FAULTS: Record<string, LocalcloudFault | null> = {
  slow: { delayMs: 400, count: Infinity },
  refusing: { refuse: true, count: Infinity },
  unavailable: { status: 503, count: 3 },
  healthy: null,
};

class CloudFault implements Command {
  constructor(readonly kind: keyof typeof FAULTS) {}
  check = () => true;
  async run(model: Model): Promise<void> {
    await cloud.clearFaults();
    const fault = FAULTS[this.kind];
    if (fault) await cloud.inject('firestore', fault);
    model.delayMs = fault?.delayMs ?? 0;
  }
  toString = () => `Cloud(${this.kind})`;
}

class KillAndRestart implements Command {
  check = () => true;
  async run(model: Model, real: Real): Promise<void> {
    await real.page.kill();
    // Requests sent before the kill land first, as they would while the
    // program starts again.
    await sleep(model.delayMs + 300);
    real.page = await startPage(real, model.online);
  }
  toString = () => 'KillAndRestart';
}

class Wait implements Command {
  constructor(readonly ms: number) {}
  check = () => true;
  async run(): Promise<void> {
    await sleep(this.ms);
  }
  toString = () => `Wait(${this.ms})`;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const entry = fc.record({
  indicativoCazador: fc.constantFrom('QZ7KLM', 'QZ2AB', 'QZ9XYZ', 'QZ4RR'),
  hora: fc.integer({ min: 0, max: 59 }).map((m) => `13:${String(m).padStart(2, '0')}`),
  nombreCazador: fc.constantFrom('', 'Ana', 'Carlos'),
});
const badge = fc.constantFrom('pendiente', 'sincronizando', 'sincronizado', 'error');

/** What happens, weighted: mostly the operator's work, now and then the network or a crash. */
const command: fc.Arbitrary<Command> = fc.oneof(
  { weight: 6, arbitrary: entry.map((e) => new Save(e)) },
  { weight: 6, arbitrary: fc.tuple(fc.nat(), entry, badge).map(([p, e, b]) => new Edit(p, e, b)) },
  { weight: 2, arbitrary: fc.tuple(fc.nat(), badge).map(([p, b]) => new Delete(p, b)) },
  { weight: 2, arbitrary: entry.map((e) => new LoggedElsewhere(e)) },
  { weight: 3, arbitrary: fc.constant(new Synchronise()) },
  { weight: 4, arbitrary: fc.integer({ min: 0, max: 400 }).map((ms) => new Wait(ms)) },
  { weight: 1, arbitrary: fc.constant(new SetOnline(false)) },
  { weight: 2, arbitrary: fc.constant(new SetOnline(true)) },
  {
    weight: 2,
    arbitrary: fc.constantFrom('slow', 'refusing', 'unavailable', 'healthy', 'healthy').map((k) => new CloudFault(k)),
  },
  { weight: 1, arbitrary: fc.constant(new KillAndRestart()) },
);

// ---------------------------------------------------------------------------
// One run

async function startPage(real: Pick<Real, 'activationId' | 'databaseFile' | 'pages'>, online: boolean) {
  const page = await PageProcess.start({
    bundle,
    databaseFile: real.databaseFile,
    origin: cloud.origin,
    activationId: real.activationId,
    online,
  });
  real.pages.push(page);
  return page;
}

async function newRun(): Promise<{ model: Model; real: Real }> {
  runNumber += 1;
  const activationId = `modelo-${runNumber}`;
  await cloud.clearFaults();
  // The demo operator operates the run's station there.
  await seedActivation(cloud, activationId, {
    nombre: 'Prueba de modelo',
    station: 'QZ5RT',
    operatorUid: DEMO_UID,
    lastDay: '2024-05-02',
  });
  const partial = { activationId, databaseFile: path.join(dir, `${activationId}.db`), pages: [] as PageProcess[] };
  const page = await startPage(partial, true);
  return {
    model: { qsos: new Map(), nextId: 0, online: true, delayMs: 0 },
    real: { ...partial, page },
  };
}

/** The link healthy and online, then passes until nothing is left to do. */
async function finalSync(real: Real): Promise<StoreState> {
  await cloud.clearFaults();
  await real.page.send({ op: 'online', online: true });
  let state: StoreState | null = null;
  for (let round = 0; round < 5; round += 1) {
    await real.page.send({ op: 'settle' });
    await real.page.send({ op: 'sync' });
    await real.page.send({ op: 'settle' });
    state = await real.page.send<StoreState>({ op: 'state' });
    if (state.unsynced === 0 && state.changes.length === 0) break;
  }
  return state!;
}

async function checkOutcome(model: Model, real: Real): Promise<void> {
  const state = await finalSync(real);
  // The local queue is empty: nothing waits, every row is synchronised.
  expect(state.unsynced).toBe(0);
  expect(state.changes).toEqual([]);
  expect(state.rows.filter((r) => r.estado_sync !== 'sincronizado')).toEqual([]);
  // Nothing saved here is lost locally before it is up; nothing deleted comes back.
  const rowIds = new Set(state.rows.map((r) => r.id));
  for (const [id, qso] of model.qsos) {
    if (!qso.remote) expect(rowIds.has(id), `row of ${id}`).toBe(true);
  }
  for (const id of rowIds) expect(model.qsos.has(id), `row of deleted ${id}`).toBe(true);

  // The cloud holds exactly the model: each QSO once, with its last saved fields.
  const documents = await cloud.collection(`activaciones/${real.activationId}/qsos`);
  expect(documents.map((d) => d.id).sort()).toEqual([...model.qsos.keys()].sort());
  for (const document of documents) {
    const qso = model.qsos.get(document.id)!;
    expect(document.data, document.id).toMatchObject({ ...qso.entry, indicativoActivador: 'QZ5RT' });
    if (qso.remote) {
      // An edit changes the form's fields only.
      expect(document.data, document.id).toMatchObject({
        zonaCQ: 9,
        estado: 'duplicado',
        fuenteImportacion: 'adif',
        registradoPorUid: DEMO_UID,
      });
    }
  }
  for (const page of real.pages) expect(page.unhandled).toEqual([]);
}

async function runSequence(sequence: Iterable<Command>): Promise<void> {
  const run = await newRun();
  try {
    await fc.asyncModelRun(() => run, sequence);
    await checkOutcome(run.model, run.real);
  } finally {
    for (const page of run.real.pages) await page.kill();
  }
}

// ---------------------------------------------------------------------------

describe('the synchroniser against a model of the operator', () => {
  it(
    'after any sequence and a final synchronisation, the cloud holds the last saved version of each QSO and the queue is empty',
    async () => {
      await fc.assert(
        fc.asyncProperty(fc.commands([command], { maxCommands: MAX_COMMANDS, size: 'large' }), (sequence) =>
          runSequence(sequence),
        ),
        RUNS,
      );
    },
    RUNS.numRuns * 60_000,
  );

  // A hand-written sequence through the paths the issue named: an edit made
  // while the upload completes, a restart with an upload in flight, an edit
  // of an uploaded QSO while offline, a deletion of a QSO known only from the cloud.
  it('keeps the last version through a slow cloud, a kill, an offline edit and a remote deletion', async () => {
    const e = (indicativoCazador: string, hora: string, nombreCazador = ''): QsoEntry => ({
      indicativoCazador,
      hora,
      nombreCazador,
    });
    await runSequence([
      new CloudFault('slow'),
      new Save(e('QZ7KLM', '13:01')),
      new Edit(0, e('QZ7KLN', '13:02', 'Ana'), 'pendiente'),
      new Save(e('QZ2AB', '13:03')),
      new KillAndRestart(),
      new CloudFault('healthy'),
      new Synchronise(),
      new SetOnline(false),
      new Edit(1, e('QZ2AC', '13:04'), 'sincronizado'),
      new LoggedElsewhere(e('QZ9XYZ', '13:05')),
      new Edit(2, e('QZ9XYY', '13:06', 'Carlos'), 'sincronizado'),
      new LoggedElsewhere(e('QZ4RR', '13:07')),
      new Delete(3, 'sincronizado'),
      new SetOnline(true),
    ]);
  }, 120_000);
});
