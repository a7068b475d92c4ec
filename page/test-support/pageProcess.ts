// One run of the page's local store and synchroniser in a process of its own,
// driven line by line: the model-based test starts it, sends it what the
// operator and the network do, and kills it (SIGKILL) to stand for the host
// being killed. A new process on the same database file is the next start.
//
// Started as: node page-process.mjs <database file> <localcloud origin> <activation id> <online 0|1>
// Reads one JSON command per line on stdin, answers one JSON line per command
// on stdout ({n, ok, value} or {n, ok: false, error}); "ready" when set up.
// A failure nobody waited for is written as {unhandled: text}.
import { createInterface } from 'node:readline';
import { inMemoryPersistence } from 'firebase/auth';
import { configureCloud } from '../cloud/services';
import { signInWithPassword } from '../cloud/session';
import { countUnsyncedQsos, initLocalDatabase, setLocalDatabaseLoader } from '../local/database';
import { SettableOnlineIndicator } from '../local/online';
import {
  cloudStepsSettled,
  deleteQso,
  editQso,
  saveQso,
  setOnlineIndicator,
  syncPassRunning,
  syncPendingQsos,
  type ListedQso,
} from '../local/sync';
import { loggerQso } from '../local/testFixtures';
import { SqlDouble } from './sqlDouble';
import { DEMO_EMAIL, DEMO_PASSWORD } from './localcloud';

/** What the operator enters for a QSO in these runs. */
export interface QsoEntry {
  indicativoCazador: string;
  hora: string;
  nombreCazador: string;
}

export type PageCommand =
  | { op: 'save'; id: string; qso: QsoEntry }
  | { op: 'edit'; listed: ListedQso; qso: QsoEntry }
  | { op: 'delete'; listed: ListedQso }
  | { op: 'sync' }
  | { op: 'online'; online: boolean }
  | { op: 'settle' }
  | { op: 'state' };

export interface StoreState {
  unsynced: number;
  rows: Array<{ id: string; estado_sync: string; payload_json: string }>;
  changes: Array<{ qso_id: string; tipo: string }>;
}

/** An activation period that holds every QSO of the runs (2024-05-01 00:00 to 05-02 23:59). */
export const RUN_PERIOD = {
  fechaInicio: new Date('2024-05-01T00:00:00Z'),
  horaInicio: '00:00',
  fechaFin: new Date('2024-05-02T00:00:00Z'),
  horaFin: '23:59',
};
export const RUN_DATE = '20240501';

function say(line: unknown): void {
  process.stdout.write(`${JSON.stringify(line)}\n`);
}

async function main(): Promise<void> {
  const [dbFile, origin, activationId, onlineFlag] = process.argv.slice(2) as [string, string, string, string];
  process.on('unhandledRejection', (e) => say({ unhandled: String((e as Error)?.stack ?? e) }));

  configureCloud({ emulatorOrigin: origin, persistence: inMemoryPersistence });
  const uid = (await signInWithPassword(DEMO_EMAIL, DEMO_PASSWORD)).uid;
  const sql = new SqlDouble(dbFile);
  setLocalDatabaseLoader(async () => sql);
  await initLocalDatabase();
  const online = new SettableOnlineIndicator(onlineFlag === '1');
  setOnlineIndicator(online);
  // As the page does: a pass when the connection comes back.
  online.onChange((now) => {
    if (now) syncPendingQsos().catch((e: unknown) => say({ unhandled: String(e) }));
  });
  const activation = { id: activationId, ...RUN_PERIOD };
  const qsoOf = (entry: QsoEntry) => loggerQso({ ...entry, registradoPorUid: uid });

  const handle = async (command: PageCommand): Promise<unknown> => {
    switch (command.op) {
      case 'save':
        return saveQso(activationId, command.id, qsoOf(command.qso));
      case 'edit':
        return editQso(command.listed, qsoOf(command.qso), RUN_DATE, command.qso.hora.replace(':', ''), activation);
      case 'delete':
        return deleteQso(command.listed, activationId);
      case 'sync':
        return syncPendingQsos();
      case 'online':
        online.set(command.online);
        return null;
      case 'settle':
        // Background steps and passes, until nothing is under way.
        while (syncPassRunning()) await new Promise((r) => setTimeout(r, 20));
        await cloudStepsSettled();
        return null;
      case 'state':
        return {
          unsynced: await countUnsyncedQsos(),
          rows: sql.db
            .prepare('SELECT id, estado_sync, payload_json, ultimo_error FROM qsos_local ORDER BY id')
            .all() as StoreState['rows'],
          changes: sql.db
            .prepare('SELECT qso_id, tipo FROM qsos_cambios ORDER BY qso_id')
            .all() as StoreState['changes'],
        } satisfies StoreState;
    }
  };

  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const { n, command } = JSON.parse(line) as { n: number; command: PageCommand };
    handle(command).then(
      (value) => say({ n, ok: true, value: value ?? null }),
      (e: unknown) => say({ n, ok: false, error: e instanceof Error ? e.message : String(e) }),
    );
  });
  say('ready');
}

main().catch((e: unknown) => {
  process.stderr.write(`${String((e as Error)?.stack ?? e)}\n`);
  process.exit(1);
});
