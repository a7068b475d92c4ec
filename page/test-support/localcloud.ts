// Test harness for localcloud, the cloud stand-in: starts the real
// varlune-localcloud binary on a free port, waits for its ready line, and
// wraps its test controls (reset, fault injection, reading what was written).
//
// Binary: $VARLUNE_LOCALCLOUD_BIN, else build/varlune-localcloud under the
// repository root (the build the app under test comes from).
//
// The test controls answer only with the control token: the harness makes one
// per test process, puts it into VARLUNE_LOCALCLOUD_CONTROL_TOKEN (every
// localcloud it starts inherits it; so do helpers that read it from there)
// and sends it in X-Localcloud-Control.
//
// Documents read through the controls come in plain JSON: timestamps as
// {$timestamp: "<RFC 3339>"}, integers and doubles as numbers. The same form
// (plus {$day: n} for midnight UTC n days from now and
// {$now: {days, hours, minutes}}) is accepted by put().
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { FirebaseSettings } from '../cloud/config';

export const LOCALCLOUD_PROJECT_ID = 'varlune-local';
export const LOCALCLOUD_REGION = 'us-central1';
export const DEMO_EMAIL = 'demo@varlune.test';
export const DEMO_PASSWORD = 'varlune-demo';
export const DEMO_UID = 'u-demo-qz1dem';
export const DEMO_CALLSIGN = 'QZ1DEM';

export const CONTROL_TOKEN_ENV = 'VARLUNE_LOCALCLOUD_CONTROL_TOKEN';
export const CONTROL_HEADER = 'X-Localcloud-Control';

/** This process's control token, made on first use and kept in the environment. */
export function localcloudControlToken(): string {
  let token = process.env[CONTROL_TOKEN_ENV];
  if (!token) {
    token = randomBytes(18).toString('base64url');
    process.env[CONTROL_TOKEN_ENV] = token;
  }
  return token;
}

export type LocalcloudService = 'auth' | 'firestore' | 'functions' | 'site' | 'updates';

/** What the next requests of one service suffer. */
export interface LocalcloudFault {
  /** Answer with this HTTP status and the service's own error shape. */
  status?: number;
  /** How many requests are affected (default 1); Infinity until clearFaults(). */
  count?: number;
  /** Wait this long before answering (or failing). */
  delayMs?: number;
  /** Close the connection without an answer: the client sees a network failure. */
  refuse?: boolean;
  /** Error message, e.g. "EMAIL_NOT_FOUND" for auth or the text of a function error. */
  message?: string;
}

export interface LocalcloudDocument {
  id: string;
  /** Path relative to the database root, e.g. "activaciones/a1/qsos/q1". */
  path: string;
  data: Record<string, unknown>;
  createTime: string;
  updateTime: string;
}

/** One Firestore request that read documents, as localcloud counted it. */
export interface LocalcloudReadRequest {
  /** Numbers every counted request since the last clear, from 1. */
  seq: number;
  method: 'batchGet' | 'runQuery';
  /** The first document of a batchGet, or the collection a query read ("activaciones/a1/qsos"). */
  path: string;
  /** Documents read as Firestore bills them (an empty query costs one). */
  reads: number;
}

/** Billed document reads since the last clear: the total, and the requests (the latest 20 000 kept). */
export interface LocalcloudReads {
  total: number;
  requests: number;
  kept: LocalcloudReadRequest[];
}

export interface LocalcloudReport {
  uid: string;
  receivedAt: string;
  payload: Record<string, unknown>;
}

/** Where the desktop sign-in page sends the browser back to. */
export interface GoogleCallback {
  /** The whole address: http://127.0.0.1:<port>/?state=…&idToken=…[&accessToken=…] */
  url: URL;
  state: string;
  idToken: string;
  /** null when the account was chosen "without access token". */
  accessToken: string | null;
}

export interface LocalcloudOptions {
  /** Seed file (JSON); default localcloud/seed/demo.json. */
  seed?: string;
  /** Data folder; default an in-memory store. */
  dataDir?: string;
  /** Update folder served under /updates/. */
  updatesDir?: string;
  /** Port; default 0 (any free port). */
  port?: number;
  /** false: start it without a control token, as scripts/run does (controls off). */
  controls?: boolean;
}

export interface LocalcloudHandle {
  origin: string;
  port: number;
  projectId: 'varlune-local';
  /** The value its test controls want in X-Localcloud-Control. */
  controlToken: string;
  /** The six Firebase settings pointing at the stand-in (any API key works). */
  firebaseConfig: FirebaseSettings;
  /** Stops the process and waits for its end. */
  stop(): Promise<void>;
  /** Back to the seed: documents, accounts, refresh tokens, reports; faults cleared. */
  reset(): Promise<void>;
  inject(service: LocalcloudService, fault: LocalcloudFault): Promise<void>;
  clearFaults(): Promise<void>;
  /** The document at a path, or null when there is none. */
  written(documentPath: string): Promise<LocalcloudDocument | null>;
  /** Every document of a collection, by id. */
  collection(collectionPath: string): Promise<LocalcloudDocument[]>;
  /** Writes a document directly (no access rules), replacing it. */
  put(documentPath: string, data: Record<string, unknown>): Promise<void>;
  /** Deletes a document directly; true when it existed. */
  remove(documentPath: string): Promise<boolean>;
  /** Reports received by "reportarErrorDesktop", oldest first. */
  reports(): Promise<LocalcloudReport[]>;
  /** Document reads counted since start, the last reset or clearReads(). */
  reads(): Promise<LocalcloudReads>;
  /** Starts counting reads afresh. */
  clearReads(): Promise<void>;
  /** Disables or re-enables an account by uid or e-mail. */
  setUserDisabled(user: string, disabled: boolean): Promise<void>;
  /** Lifetime of ID tokens issued from now on (seconds; default 3600). */
  setTokenLifetime(seconds: number): Promise<void>;
  /** Folder served under /updates/ ("" for none). */
  setUpdatesDir(dir: string): Promise<void>;
  /**
   * Walks the desktop sign-in page as a browser would (open it with a port and
   * state, pick the Google test account `sub`) and returns the redirect.
   */
  googleCallback(
    sub: string,
    opts?: { withoutAccessToken?: boolean; port?: number; state?: string },
  ): Promise<GoogleCallback>;
}

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DEMO_SEED = path.join(REPO_ROOT, 'localcloud', 'seed', 'demo.json');
const READY = /varlune-localcloud listening on http:\/\/127\.0\.0\.1:(\d+)/;
const START_TIMEOUT_MS = 20000;

export function localcloudBinary(): string {
  const fromEnv = process.env.VARLUNE_LOCALCLOUD_BIN;
  if (fromEnv) return fromEnv;
  // The same build folder as the app under test (scripts/build and
  // scripts/test build it); another build is chosen with the variable above.
  const built = path.join(REPO_ROOT, 'build', 'varlune-localcloud');
  if (!existsSync(built)) {
    throw new Error('varlune-localcloud not found: run scripts/build or set VARLUNE_LOCALCLOUD_BIN');
  }
  return built;
}

function waitForReady(child: ChildProcess): Promise<number> {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`varlune-localcloud did not start in time\n${err}`));
    }, START_TIMEOUT_MS);
    child.stdout!.setEncoding('utf8');
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (chunk: string) => {
      err += chunk;
    });
    child.stdout!.on('data', (chunk: string) => {
      out += chunk;
      const match = READY.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`varlune-localcloud exited (${code}) before it was ready\n${err}`));
    });
  });
}

/** What seedActivation writes. */
export interface SeededActivation {
  nombre: string;
  /** The activation's one station (its collaborator document is "estacion"). */
  station: string;
  /** The account that operates the station: the cloud's rules then let it log for it. */
  operatorUid: string;
  /** The activation runs from 2024-05-01 00:00 to this day's 23:59 (default the same day). */
  lastDay?: string;
}

/** Writes an activation and its station directly, as the tests that log into it need them. */
export async function seedActivation(
  cloud: LocalcloudHandle,
  activationId: string,
  { nombre, station, operatorUid, lastDay = '2024-05-01' }: SeededActivation,
): Promise<void> {
  await cloud.put(`activaciones/${activationId}`, {
    nombre,
    entidadId: null,
    fechaInicio: { $timestamp: '2024-05-01T00:00:00Z' },
    horaInicio: '00:00',
    fechaFin: { $timestamp: `${lastDay}T00:00:00Z` },
    horaFin: '23:59',
  });
  await cloud.put(`activaciones/${activationId}/colaboradores/estacion`, {
    indicativo: station,
    operadoresUids: [operatorUid],
  });
}

export async function startLocalcloud(opts: LocalcloudOptions = {}): Promise<LocalcloudHandle> {
  const args = ['--port', String(opts.port ?? 0), '--seed', opts.seed ?? DEMO_SEED];
  if (opts.dataDir) args.push('--data', opts.dataDir);
  if (opts.updatesDir) args.push('--updates', opts.updatesDir);
  const controlToken = localcloudControlToken();
  const child = spawn(localcloudBinary(), args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, [CONTROL_TOKEN_ENV]: opts.controls === false ? '' : controlToken },
  });
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  const port = await waitForReady(child);
  const origin = `http://127.0.0.1:${port}`;

  async function control<T>(method: 'GET' | 'POST', name: string, body?: unknown): Promise<T> {
    const response = await fetch(`${origin}/__localcloud/${name}`, {
      method,
      headers: { 'content-type': 'application/json', [CONTROL_HEADER]: controlToken },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await response.json()) as T & { error?: string };
    if (!response.ok) {
      throw new Error(`localcloud control ${name}: ${json.error ?? response.status}`);
    }
    return json;
  }

  let stopped: Promise<void> | null = null;
  return {
    origin,
    port,
    projectId: LOCALCLOUD_PROJECT_ID,
    controlToken,
    firebaseConfig: {
      apiKey: 'localcloud-api-key',
      authDomain: `127.0.0.1:${port}`,
      projectId: LOCALCLOUD_PROJECT_ID,
      storageBucket: `${LOCALCLOUD_PROJECT_ID}.appspot.com`,
      messagingSenderId: '000000000000',
      appId: '1:000000000000:web:0000000000000000000000',
    },
    stop() {
      stopped ??= new Promise<void>((resolve) => {
        process.removeListener('exit', killOnExit);
        if (child.exitCode !== null || child.signalCode !== null) {
          resolve();
          return;
        }
        const force = setTimeout(() => child.kill('SIGKILL'), 3000);
        child.once('exit', () => {
          clearTimeout(force);
          resolve();
        });
        child.kill('SIGTERM');
      });
      return stopped;
    },
    async reset() {
      await control('POST', 'reset', {});
    },
    async inject(service, fault) {
      const count = fault.count === undefined ? 1 : fault.count === Infinity ? -1 : fault.count;
      await control('POST', 'fault', { service, ...fault, count });
    },
    async clearFaults() {
      await control('POST', 'faults/clear', {});
    },
    async written(documentPath) {
      const answer = await control<{ document: LocalcloudDocument | null }>(
        'GET',
        `document?path=${encodeURIComponent(documentPath)}`,
      );
      return answer.document;
    },
    async collection(collectionPath) {
      const answer = await control<{ documents: LocalcloudDocument[] }>(
        'GET',
        `collection?path=${encodeURIComponent(collectionPath)}`,
      );
      return answer.documents;
    },
    async put(documentPath, data) {
      await control('POST', 'document', { path: documentPath, data });
    },
    async remove(documentPath) {
      const answer = await control<{ existed: boolean }>('POST', 'document/delete', { path: documentPath });
      return answer.existed;
    },
    async reports() {
      const answer = await control<{ reports: LocalcloudReport[] }>('GET', 'reports');
      return answer.reports;
    },
    async reads() {
      return control<LocalcloudReads>('GET', 'reads');
    },
    async clearReads() {
      await control('POST', 'reads/clear', {});
    },
    async setUserDisabled(user, disabled) {
      await control('POST', 'user', { user, disabled });
    },
    async setTokenLifetime(seconds) {
      await control('POST', 'token-lifetime', { seconds });
    },
    async setUpdatesDir(dir) {
      await control('POST', 'updates', { dir });
    },
    async googleCallback(sub, opts = {}) {
      const port = opts.port ?? 45123;
      const state = opts.state ?? '6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b';
      const page = await fetch(`${origin}/desktop-auth?port=${port}&state=${encodeURIComponent(state)}`);
      if (!page.ok) throw new Error(`desktop-auth answered ${page.status}`);
      const html = await page.text();
      const attribute = opts.withoutAccessToken ? 'data-cuenta-sin-access' : 'data-cuenta';
      const match = new RegExp(`${attribute}="${sub}" href="([^"]+)"`).exec(html);
      if (!match) throw new Error(`Google account ${sub} not offered`);
      const href = match[1]!.replaceAll('&amp;', '&');
      const answer = await fetch(new URL(href, origin), { redirect: 'manual' });
      const location = answer.headers.get('location');
      if (answer.status !== 302 || !location) throw new Error(`no redirect (${answer.status})`);
      const url = new URL(location);
      return {
        url,
        state: url.searchParams.get('state') ?? '',
        idToken: url.searchParams.get('idToken') ?? '',
        accessToken: url.searchParams.get('accessToken'),
      };
    },
  };
}
