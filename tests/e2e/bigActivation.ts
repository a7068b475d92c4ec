// A big activation for the end-to-end test and the size benchmark: thousands
// of QSOs of the demo operator's station in "Día de la Patagonia en el aire",
// in the cloud (a seed file localcloud loads at start, far quicker than
// writing each document) and as synchronised rows of the app's local queue.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DEMO_SEED, startLocalcloud, type LocalcloudHandle } from '../../page/test-support/localcloud';
import { LOCAL_PROFILE_CLOUD_PORT, type App } from './harness';

export const BIG_ACTIVATION = 'act-dia-patagonia';
/** The demo operator's own station, the one the logger opens with. */
export const BIG_STATION = 'QZ1DEM';

/** The call sign of seeded QSO `n`. */
export const bigCallsign = (n: number): string => `QZ9S${n}`;
/** The document id of seeded QSO `n` (the same in the cloud and the queue). */
export const bigQsoId = (n: number): string => `seed${String(n).padStart(5, '0')}`;

/**
 * Starts localcloud on the profile's port with the demo data and `size` more
 * QSOs of the station; stopping it also removes the seed file.
 */
export async function startBigCloud(size: number): Promise<LocalcloudHandle> {
  const seed = JSON.parse(readFileSync(DEMO_SEED, 'utf8')) as { documents: Record<string, unknown> };
  for (let n = 0; n < size; n += 1) {
    seed.documents[`activaciones/${BIG_ACTIVATION}/qsos/${bigQsoId(n)}`] = {
      indicativoCazador: bigCallsign(n),
      indicativoActivador: BIG_STATION,
      registradoPorUid: 'u-demo-qz1dem',
      fecha: { $day: 0 },
      hora: `${String(Math.floor(n / 60) % 24).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}`,
      frecuencia: '7.100',
      banda: '40m',
      modo: 'CW',
      rstEnviado: '599',
      rstRecibido: '599',
      nombreCazador: `Operador ${n}`,
      pais: 'Argentina',
      localidad: 'Rawson',
      estado: 'valido',
      actualizadoEn: { $now: { hours: -1 } },
    };
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'varlune-big-'));
  const file = path.join(dir, 'seed.json');
  writeFileSync(file, JSON.stringify(seed));
  try {
    const cloud = await startLocalcloud({ port: LOCAL_PROFILE_CLOUD_PORT, seed: file });
    return {
      ...cloud,
      stop: async () => {
        await cloud.stop();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

/** Puts `size` synchronised rows of the seeded QSOs into the app's local queue (the app must be running). */
export async function seedBigQueue(app: App, size: number): Promise<void> {
  const seeded = await app.invoke('sql.execute', {
    db: 'sqlite:varlune.db',
    query: `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $1)
      INSERT INTO qsos_local (id, activacion_id, payload_json, estado_sync, intento_count, ultimo_error, creado_en, actualizado_en)
      SELECT printf('seed%05d', i), $2,
        json_object('indicativoCazador', 'QZ9S' || i, 'indicativoActivador', $3, 'banda', '40m', 'modo', 'CW',
          'fecha', $4, 'hora', printf('%02d:%02d', (i / 60) % 24, i % 60), 'frecuencia', '7.100',
          'rstEnviado', '599', 'rstRecibido', '599', 'nombreCazador', 'Operador ' || i, 'pais', 'Argentina',
          'localidad', 'Rawson', 'estado', 'valido'),
        'sincronizado', 0, NULL, $5, $5 FROM n`,
    values: [
      size,
      BIG_ACTIVATION,
      BIG_STATION,
      `${new Date().toISOString().slice(0, 10)}T00:00:00.000Z`,
      new Date(Date.now() - 3_600_000).toISOString(),
    ],
  });
  if (!seeded.ok) throw new Error(`seeding the local queue: ${seeded.error}`);
}
