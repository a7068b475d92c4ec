// The host contains the page: no bridge call reaches past the app, crashes it
// or forges its log, an injected script does not run, and a page that loads
// again (a reload, a crashed web process) neither leaves CAT stuck nor counts
// as an unclean exit; a SIGTERM ends the app also when the web process ends
// with it or hangs. Each run closes the window and checks the log's unload
// line.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, AppHome, lockRigctldPort, processEnded, waitFor } from './harness';
import { logLinesWith } from './steps';

const env = useCloudAndDriver();
const UNLOAD_LINE = 'Cierre de aplicación (ventana)';
const UNCLEAN_EXIT = 'Inicio después de cierre inesperado';
const START_LINE = 'Inicio de aplicación — Varlune Logger';

let portLock: { stdin: { end(): void } } | undefined;
afterEach(() => {
  portLock?.stdin.end();
  portLock = undefined;
});

/** The web process of the app (a descendant, maybe inside WebKit's sandbox), by its command name. */
function webProcessOf(appPid: number): number | null {
  const parents = new Map<number, { ppid: number; comm: string }>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), { ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  for (const [pid, { comm }] of parents) {
    if (!comm.startsWith('WebKitWebProces')) continue;
    for (let p = parents.get(pid)?.ppid; p !== undefined && p > 1; p = parents.get(p)?.ppid) {
      if (p === appPid) return pid;
    }
  }
  return null;
}

async function loadDatabase(app: App): Promise<void> {
  const loaded = await app.invoke('sql.load', { db: 'sqlite:varlune.db' });
  expect(loaded).toEqual({ ok: true, value: 'sqlite:varlune.db' });
}

describe('bridge calls stay inside the app', () => {
  it('answers an odd value, refuses an attach and a reveal of an address, keeps its log unforged and runs no injected script', async () => {
    const app = await App.launch(env.server);
    const outside = path.join(app.home.root, 'fuera.db');
    try {
      await loadDatabase(app);
      // Invalid UTF-8 in a row: answered with the replacement character.
      const odd = await app.invoke('sql.select', {
        db: 'sqlite:varlune.db',
        query: "SELECT CAST(x'ff41' AS TEXT) AS t",
        values: [],
      });
      expect(odd).toEqual({ ok: true, value: [{ t: '\uFFFDA' }] });

      for (const query of [`ATTACH DATABASE '${outside}' AS x`, `VACUUM INTO '${outside}'`]) {
        const refused = await app.invoke('sql.execute', { db: 'sqlite:varlune.db', query, values: [] });
        expect(refused.ok, query).toBe(false);
      }
      expect(existsSync(outside)).toBe(false);
      // The page's own statements still work, schema version included.
      expect(
        await app.invoke('sql.select', { db: 'sqlite:varlune.db', query: 'PRAGMA user_version', values: [] }),
      ).toMatchObject({ ok: true });

      const reveal = await app.invoke('opener.reveal_item_in_dir', { paths: ['https://example.org/x'] });
      expect(reveal).toEqual({ ok: false, error: 'No está permitido mostrar https://example.org/x' });
      const userInfo = await app.invoke('opener.open_url', { url: 'http://127.0.0.1:8787@example.org/' });
      expect(userInfo.ok).toBe(false);

      // A page line with a line break and a made-up record after it.
      await app.invoke('log.log', {
        level: 3,
        message: 'aviso e2e\n[2026-01-01][00:00:00][varlune_desktop][INFO] Cierre limpio de la aplicación',
      });
      await waitFor('the page line', () => app.home.readLog().includes('aviso e2e'));
      // A request to the bridge's address that is not a POST reaches no
      // command.
      const strays = await app.evalAsync<string[]>(`
        const call = JSON.stringify({ command: 'log.log', args: { level: 3, message: 'llamada ajena' } });
        const tries = [
          { method: 'PUT', body: call },
          {},
        ];
        const outcomes = [];
        for (const init of tries) {
          try {
            outcomes.push('served ' + (await (await fetch('app://localhost/.bridge', init)).text()));
          } catch (err) {
            outcomes.push('refused');
          }
        }
        return outcomes;`);
      expect(strays).toEqual(['refused', 'refused']);
      // An inline script injected into the document does not run, a frame
      // loads nothing, and the page's world has no handler to the host.
      const outcome = await app.evalAsync<{ inline: unknown; framed: boolean; handler: boolean }>(`
        const s = document.createElement('script');
        s.textContent = 'window.__inyectado = 1';
        document.body.appendChild(s);
        const frame = document.createElement('iframe');
        frame.src = 'app://localhost/';
        document.body.appendChild(frame);
        await new Promise((r) => setTimeout(r, 1000));
        let framed = false;
        try { framed = !!(frame.contentWindow && frame.contentWindow.varluneHost); } catch { framed = false; }
        frame.remove();
        const handlers = window.webkit && window.webkit.messageHandlers;
        return { inline: window.__inyectado ?? 'no corrió', framed, handler: !!(handlers && handlers.varlune) };`);
      expect(outcome).toEqual({ inline: 'no corrió', framed: false, handler: false });

      // The host still answers: nothing above ended it.
      expect(await app.invoke('app.version')).toEqual({ ok: true, value: '0.1.3' });
    } finally {
      await app.close();
    }
    const log = app.home.readLog();
    expect(log).not.toContain('llamada ajena');
    expect(logLinesWith(log, 'Llamada al anfitrión rechazada')).toHaveLength(2);
    expect(logLinesWith(log, 'Cierre limpio de la aplicación').filter((l) => l.startsWith('['))).toHaveLength(1);
    expect(logLinesWith(log, '  [2026-01-01][00:00:00][varlune_desktop][INFO] Cierre limpio')).toHaveLength(1);
    expect(log.split('\n').filter((l) => l.endsWith(UNLOAD_LINE))).toHaveLength(1);
  });
});

describe('a page that loads again', () => {
  it('after a reload, CAT is not stuck and the next start reports no unclean exit', async () => {
    portLock = await lockRigctldPort();
    const home = new AppHome();
    const app = await App.launch(env.server, { home });
    try {
      const connect = () => app.invoke('connect', { comPort: '/dev/ttyS0', rigModel: '1', baud: '9600' });
      expect(await connect()).toEqual({ ok: true, value: null });
      await app.driver.navigate().refresh();
      await app.waitReady();
      await waitFor('the CAT session to end', () => home.readLog().includes('motivo=recarga_pagina'));
      expect(await connect()).toEqual({ ok: true, value: null });
    } finally {
      await app.close();
    }
    // The next start finds the orderly close of that run.
    const again = await App.launch(env.server, { home });
    await again.close();
    const log = home.readLog();
    expect(log).not.toContain(UNCLEAN_EXIT);
    expect(log).not.toContain('Ya hay una conexión activa');
    expect(logLinesWith(log, 'Cierre limpio de la aplicación')).toHaveLength(2);
    // The reload's own unload (the page's) and each window close (the host's).
    expect(log.split('\n').filter((l) => l.endsWith(UNLOAD_LINE))).toHaveLength(3);
  });

  // A logout (or a terminal's group signal) sends SIGTERM to the host and
  // the web process together; a page that hangs never finishes its close.
  // Either way the app ends, without restarting the page.
  it.each([
    {
      case: 'the web process ends with the signal',
      hit: (web: number) => process.kill(web, 'SIGTERM'),
      line: 'El proceso web de la página falló durante el cierre; se cierra la ventana',
    },
    {
      case: 'the page does not answer (its process stopped)',
      hit: (web: number) => process.kill(web, 'SIGSTOP'),
      line: 'La página no terminó el cierre en 5 s; se cierra la ventana',
    },
  ])('SIGTERM closes the app when $case', async ({ hit, line }) => {
    const app = await App.launch(env.server);
    const home = app.home;
    const appPid = home.pid()!;
    const web = webProcessOf(appPid);
    expect(web).not.toBeNull();
    try {
      // The page writes its start line after its ready mark (it reads the
      // device's facts first); a web process stopped before that writes none.
      await waitFor('the start line', () => logLinesWith(home.readLog(), START_LINE).length === 1);
      hit(web!);
      process.kill(appPid, 'SIGTERM');
      await waitFor('the app to exit', () => processEnded(appPid), 20000);
      const log = home.readLog();
      expect(logLinesWith(log, line)).toHaveLength(1);
      expect(log).not.toContain('se recarga la página');
      expect(logLinesWith(log, START_LINE)).toHaveLength(1);
      expect(log.split('\n').filter((l) => l.endsWith(UNLOAD_LINE))).toHaveLength(1);
    } finally {
      if (!processEnded(web!)) process.kill(web!, 'SIGKILL');
      if (!processEnded(appPid)) process.kill(appPid, 'SIGKILL');
      await app.close();
    }
  });

  it('a crashed web process is logged and the page starts again without the old CAT session', async () => {
    portLock = await lockRigctldPort();
    const app = await App.launch(env.server);
    const home = app.home;
    const appPid = home.pid()!;
    try {
      expect(await app.invoke('connect', { comPort: '/dev/ttyS0', rigModel: '1', baud: '9600' })).toEqual({
        ok: true,
        value: null,
      });
      const web = webProcessOf(appPid);
      expect(web).not.toBeNull();
      process.kill(web!, 'SIGKILL');
      await waitFor(
        'the crash line',
        () => home.readLog().includes('El proceso web de la página falló; se recarga la página'),
        30000,
      );
      // WebDriver loses the page with its process: the log tells the rest.
      await waitFor('the page to start again', () => logLinesWith(home.readLog(), START_LINE).length === 2, 60000);
      await waitFor('the CAT session to end', () => home.readLog().includes('motivo=recarga_pagina'), 30000);
    } finally {
      if (!processEnded(appPid)) process.kill(appPid, 'SIGTERM');
      await waitFor('the app to exit', () => processEnded(appPid), 30000);
      await app.close();
    }
  });
});
