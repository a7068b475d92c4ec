// Signed updates on the real app: localcloud serves a latest.json and a tiny
// installer signed with the local profile's test key. A good signature runs the
// installer with the updater's arguments and ends the app; a changed byte after
// signing runs nothing and the app goes on; an offer of the running version is
// no update. The installer is a shell script that only writes down how it was
// started, so nothing is really installed.
import { spawn, execFileSync, type ChildProcessWithoutNullStreams } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import Database from 'better-sqlite3';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, AppHome, LOCAL_PROFILE_CLOUD_PORT, REPO_ROOT, lockRigctldPort, processEnded, waitFor } from './harness';
import { RUNNING_ACTIVATION, answerConsent, logLinesWith, openActivation, signIn } from './steps';

const TEST_KEY = path.join(REPO_ROOT, 'keys', 'test-update.key');
const INSTALLER_NAME = 'varlune-logger-0.1.4-linux-x86_64.run';
const INSTALL_FAILED = 'No se pudo instalar la actualización. Probá de nuevo más tarde.';
const UNCLEAN_INFO = 'Inicio después de cierre inesperado';

const env = useCloudAndDriver();
/** Folders this file made, removed at the end. */
const madeFolders: string[] = [];

afterAll(() => {
  for (const dir of madeFolders) rmSync(dir, { recursive: true, force: true });
});

/** A folder localcloud serves under /updates/, and where the fake installer writes its record. */
interface UpdateFolder {
  dir: string;
  /** Written by the installer when it runs: a marker, its own path, its TMPDIR, then one argument a line. */
  record: string;
}

/** How a bad update differs from a good one. */
type Fault = 'tampered' | 'other-key' | 'older-release';

/** The release an "older-release" offer really is: validly signed, as its own package was. */
const OLDER_RELEASE = '0.1.2';

/**
 * Writes the fake installer, signs it with the test key and writes a
 * latest.json offering `version` under the plain "linux-x86_64" key (the
 * updater's fallback after "linux-x86_64-run"). With the fault "tampered", one
 * byte of the installer is changed after signing, as an altered download would
 * be; with "other-key" it is signed with a new key the app does not trust; with
 * "older-release" it is an older release's package, signed as that release,
 * offered under the newer version.
 */
function makeUpdateFolder(version: string, fault?: Fault): UpdateFolder {
  const dir = mkdtempSync(path.join(tmpdir(), 'varlune-update-e2e-'));
  madeFolders.push(dir);
  let key = TEST_KEY;
  if (fault === 'other-key') {
    key = path.join(dir, 'other.key');
    execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'other.pub'), '-s', key], { stdio: 'ignore' });
  }
  const record = path.join(dir, 'installer-ran.txt');
  const installer = path.join(dir, INSTALLER_NAME);
  writeFileSync(
    installer,
    `#!/bin/sh\n` +
      `{ echo installer-ran; echo "$0"; echo "$TMPDIR"; for a in "$@"; do printf '%s\\n' "$a"; done; } > '${record}.part'\n` +
      // Renamed once complete, so the test never reads a half-written record.
      `mv '${record}.part' '${record}'\n` +
      `exit 0\n`,
  );
  chmodSync(installer, 0o755);
  execFileSync(
    'minisign',
    [
      '-S',
      '-s',
      key,
      '-m',
      installer,
      '-x',
      `${installer}.minisig`,
      '-t',
      `Varlune Logger ${fault === 'older-release' ? OLDER_RELEASE : version} linux-x86_64`,
    ],
    {
      stdio: 'ignore',
    },
  );
  if (fault === 'tampered') {
    const bytes = readFileSync(installer);
    // "exit 0" becomes "exit 1": still a valid script, no longer the signed one.
    const at = bytes.lastIndexOf('0');
    bytes[at] = '1'.charCodeAt(0);
    writeFileSync(installer, bytes);
  }
  const manifest = {
    version,
    notes: `Varlune Logger ${version}: prueba de actualización`,
    pub_date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    platforms: {
      'linux-x86_64': {
        url: `http://127.0.0.1:${LOCAL_PROFILE_CLOUD_PORT}/updates/${INSTALLER_NAME}`,
        signature: readFileSync(`${installer}.minisig`).toString('base64'),
      },
    },
  };
  writeFileSync(path.join(dir, 'latest.json'), JSON.stringify(manifest, null, 2));
  return { dir, record };
}

/** The installer folders the updater made in the app's download folder. */
function installerFolders(home: AppHome): string[] {
  return existsSync(home.updatesFolder)
    ? readdirSync(home.updatesFolder).filter((n) => n.startsWith('varlune-update-'))
    : [];
}

/** The app's temporary folder (TMPDIR), which the updater must not use: it may be mounted noexec. */
function tempFolderFor(home: AppHome): string {
  const dir = path.join(home.root, 'tmp');
  mkdirSync(dir, { recursive: true });
  return dir;
}

function sessionState(home: AppHome): string | undefined {
  const db = new Database(home.databaseFile, { readonly: true, fileMustExist: true });
  try {
    return (db.prepare('SELECT estado FROM app_session WHERE id = 1').get() as { estado: string } | undefined)?.estado;
  } finally {
    db.close();
  }
}

/** Launches a fresh app whose TMPDIR is its own, once the cloud serves `folder`. */
async function launchOffering(folder: UpdateFolder): Promise<{ app: App; tmp: string }> {
  await env.cloud.setUpdatesDir(folder.dir);
  const home = new AppHome();
  const tmp = tempFolderFor(home);
  const app = await App.launch(env.server, { home, env: { TMPDIR: tmp } });
  return { app, tmp };
}

async function waitForBanner(app: App): Promise<void> {
  // The automatic check runs 4 s after start.
  await app.waitVisible('update-banner', 30000);
  expect(await app.text('update-banner-version')).toBe('Varlune Logger 0.1.4');
  expect(await app.text('update-banner-notas')).toBe('Varlune Logger 0.1.4: prueba de actualización');
  expect(await app.visible('update-banner-progreso')).toBe(false);
}

/**
 * Records every text of the banner's progress line together with the CAT chip
 * at that moment, so that short-lived steps can be checked afterwards.
 */
async function recordProgress(app: App): Promise<void> {
  await app.driver.executeScript(`
    window.__progress = [];
    const line = document.getElementById('update-banner-progreso');
    // One entry per text written: each assignment adds its own text node, so
    // texts written within one task (events delivered together) all count.
    new MutationObserver((records) => {
      const cat = document.getElementById('cat-status-text').textContent;
      for (const r of records) {
        const texts = r.type === 'characterData' ? [r.target.data] : [...r.addedNodes].map((n) => n.textContent);
        for (const text of texts) window.__progress.push({ text, cat });
      }
    }).observe(line, { childList: true, characterData: true, subtree: true });`);
}

async function recordedProgress(app: App): Promise<Array<{ text: string; cat: string }>> {
  const all = await app.driver.executeScript<Array<{ text: string; cat: string }>>('return window.__progress');
  // Consecutive repeats (a text set again to the same value) say nothing new.
  return all.filter((p, i) => i === 0 || p.text !== all[i - 1]!.text);
}

async function waitForInstallFailure(app: App): Promise<void> {
  await waitFor(
    'the install failure',
    async () => (await app.text('update-banner-progreso')) === INSTALL_FAILED,
    30000,
  );
  expect(await (await app.byId('btn-update-ahora')).isEnabled()).toBe(true);
  expect(await (await app.byId('btn-update-despues')).isEnabled()).toBe(true);
}

describe('a signed update', () => {
  it('"Actualizar ahora" runs the verified installer with the update arguments and the app ends', async () => {
    const folder = makeUpdateFolder('0.1.4');
    const { app, tmp } = await launchOffering(folder);
    const pid = app.home.pid()!;
    try {
      await waitForBanner(app);
      expect(existsSync(folder.record)).toBe(false);
      try {
        await (await app.byId('btn-update-ahora')).click();
      } catch {
        // the process may end before the click is answered
      }
      const record = await waitFor(
        'the installer to run',
        () => (existsSync(folder.record) ? readFileSync(folder.record, 'utf8') : null),
        30000,
      );
      const [marker, program, installerTmp, ...args] = record.trimEnd().split('\n');
      expect(marker).toBe('installer-ran');
      expect(args).toEqual([
        '--nox11',
        '--quiet',
        '--',
        '--update',
        '--passive',
        '--restart',
        '--args',
        '--automation',
      ]);
      // Written into a new private folder of the app's download folder in the user's cache, as
      // downloaded, and started with that folder as its TMPDIR (a self-extracting installer unpacks there).
      expect(path.dirname(path.dirname(program!))).toBe(app.home.updatesFolder);
      expect(path.basename(path.dirname(program!))).toMatch(/^varlune-update-/);
      expect(installerTmp).toBe(path.dirname(program!));
      expect(readdirSync(tmp).filter((n) => n.startsWith('varlune-update-'))).toEqual([]);
      expect(readFileSync(program!)).toEqual(readFileSync(path.join(folder.dir, INSTALLER_NAME)));
      await waitFor('the app to end', () => processEnded(pid), 30000);
    } finally {
      await app.close().catch(() => undefined);
    }
    // The process ended without its close handling: the run is left marked as
    // updating, which the next start must not count as a crash.
    expect(sessionState(app.home)).toBe('actualizando');
    expect(app.home.readLog()).toContain('signature verified');

    await env.cloud.setUpdatesDir(makeUpdateFolder('0.1.3').dir);
    const next = await App.launch(env.server, { home: app.home, env: { TMPDIR: tmp } });
    try {
      await waitFor('the new run to be marked', () => sessionState(app.home) === 'activa');
      // What the install left in the download folder is gone at the next start.
      expect(installerFolders(app.home)).toEqual([]);
      expect(app.home.readLog()).toContain('Updater: removed 1 folder(s) left by an earlier install');
    } finally {
      await next.close();
    }
    // The clean close of the second run is logged after its start check.
    expect(logLinesWith(app.home.readLog(), 'Cierre limpio de la aplicación')).toHaveLength(1);
    expect(logLinesWith(app.home.readLog(), UNCLEAN_INFO)).toEqual([]);
  });
});

describe('an installer whose signature does not verify', () => {
  it.each<Fault>(['tampered'])(
    '(%s) is never run: the banner says the install failed, the app goes on and the run is active again',
    async (fault) => {
      const folder = makeUpdateFolder('0.1.4', fault);
      const { app } = await launchOffering(folder);
      try {
        await waitForBanner(app);
        await recordProgress(app);
        await (await app.byId('btn-update-ahora')).click();
        await waitForInstallFailure(app);
        const texts = (await recordedProgress(app)).map((p) => p.text);
        expect(texts[0]).toBe('Cerrando conexión CAT antes de actualizar…');
        expect(texts[1]).toBe('Nueva versión 0.1.4 disponible. Descargando…');
        // The whole file arrives before the signature is checked.
        expect(texts).toContain('Descargando… 100%');
        expect(texts.at(-2)).toBe('Instalando…');
        expect(texts.at(-1)).toBe(INSTALL_FAILED);

        expect(existsSync(folder.record)).toBe(false);
        expect(installerFolders(app.home)).toEqual([]);
        expect(!processEnded(app.home.pid()!)).toBe(true);
        expect(sessionState(app.home)).toBe('activa');
        await waitFor('the failure in the log', () =>
          app.home.readLog().includes("the update's signature did not verify"),
        );
        // The page still answers, and "Más tarde" puts the banner away.
        await (await app.byId('btn-update-despues')).click();
        await waitFor('the banner to go', async () => !(await app.visible('update-banner')));
      } finally {
        await app.close();
      }
      expect(existsSync(folder.record)).toBe(false);
    },
  );
});

describe('an offer whose signature does not bind it to this release', () => {
  it.each<[Fault, string]>([
    // A validly signed older package offered as 0.1.4: a downgrade.
    [
      'older-release',
      `the signature's trusted comment "Varlune Logger ${OLDER_RELEASE} linux-x86_64" is not "Varlune Logger 0.1.4 linux-x86_64"`,
    ],
    ['other-key', 'signature was made with another key'],
  ])(
    '(%s) is refused at the check: no banner, nothing downloaded or run, the reason in the log',
    async (fault, why) => {
      const folder = makeUpdateFolder('0.1.4', fault);
      const { app } = await launchOffering(folder);
      try {
        // The automatic check 4 s after start refuses the offer.
        await waitFor(
          'the refusal in the log',
          () => app.home.readLog().includes(`Updater: the update to 0.1.4 is refused: ${why}`),
          30000,
        );
        expect(await app.visible('update-banner')).toBe(false);
        // Asking again gives the same answer.
        await jsClick(app, 'btn-about');
        await app.waitVisible('modal-about');
        await jsClick(app, 'btn-buscar-actualizaciones');
        await waitFor(
          'the check',
          async () =>
            (await app.text('about-update-estado')) ===
            'No se pudo comprobar actualizaciones. Intentá de nuevo más tarde.',
        );
        expect(await app.visible('update-banner')).toBe(false);
        expect(app.home.readLog()).not.toContain('downloaded and its signature verified');
        expect(existsSync(folder.record)).toBe(false);
        expect(installerFolders(app.home)).toEqual([]);
        expect(!processEnded(app.home.pid()!)).toBe(true);
      } finally {
        await app.close();
      }
    },
  );
});

async function selectValue(app: App, id: string, v: string): Promise<void> {
  await app.driver.executeScript(
    `const s = document.getElementById(arguments[0]); s.value = arguments[1]; s.dispatchEvent(new Event('change'));`,
    id,
    v,
  );
}

/** Clicks through the page (the banner may cover the top of the window). */
async function jsClick(app: App, id: string): Promise<void> {
  await app.driver.executeScript('document.getElementById(arguments[0]).click()', id);
}

describe('with CAT connected to the real rigctld', () => {
  let app: App;
  let portLock: ChildProcessWithoutNullStreams | null = null;

  beforeAll(async () => {
    ({ app } = await launchOffering(makeUpdateFolder('0.1.4', 'tampered')));
    await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
    await answerConsent(app, false);
    await openActivation(app, RUNNING_ACTIVATION.id);
  });

  afterAll(async () => {
    await app?.close();
    portLock?.stdin.end();
  });

  it('"Actualizar ahora" closes CAT before the download; after the failed install CAT stays disconnected', async () => {
    portLock = await lockRigctldPort();
    await jsClick(app, 'cat-status-btn');
    await app.waitVisible('modal-cat');
    await waitFor('the catalogue', async () => !(await app.visible('cat-catalogo-estado')));
    await selectValue(app, 'cat-marca-select', 'Hamlib');
    await waitFor(
      'the dummy model',
      async () => (await (await app.byId('cat-modelo-select')).getAttribute('value')) === '1',
    );
    await jsClick(app, 'connect-btn');
    await waitFor('the connection', async () => (await app.text('cat-modal-estado')) === 'Conectado', 30000);
    await jsClick(app, 'modal-cat-cerrar');
    expect(await app.text('cat-status-text')).toBe('Conectado');
    const pid = app.home.pid()!;
    const rigctldRunning = () => {
      try {
        return (
          execFileSync('pgrep', ['-P', String(pid), 'rigctld'])
            .toString()
            .trim() !== ''
        );
      } catch {
        return false;
      }
    };
    expect(rigctldRunning()).toBe(true);

    await waitForBanner(app);
    await recordProgress(app);
    await jsClick(app, 'btn-update-ahora');
    await waitForInstallFailure(app);
    const progress = await recordedProgress(app);
    expect(progress[0]).toEqual({ text: 'Cerrando conexión CAT antes de actualizar…', cat: expect.any(String) });
    // CAT is closed before the download starts.
    expect(progress[1]).toEqual({ text: 'Nueva versión 0.1.4 disponible. Descargando…', cat: 'Desconectado' });
    expect(await app.text('cat-status-text')).toBe('Desconectado');
    expect(rigctldRunning()).toBe(false);
    await waitFor('the disconnect reason in the log', () => app.home.readLog().includes('motivo=updater_install'));
    portLock.stdin.end();
    portLock = null;
  });

  it('"Buscar actualizaciones" with the running version offered says there is nothing new', async () => {
    await env.cloud.setUpdatesDir(makeUpdateFolder('0.1.3').dir);
    await jsClick(app, 'btn-about');
    await app.waitVisible('modal-about');
    await jsClick(app, 'btn-buscar-actualizaciones');
    await waitFor('the check', async () => {
      const t = await app.text('about-update-estado');
      return t !== '' && t !== 'Buscando actualizaciones…';
    });
    expect(await app.text('about-update-estado')).toBe('Ya tenés la última versión.');
    expect(await (await app.byId('btn-buscar-actualizaciones')).isEnabled()).toBe(true);
  });
});
