// The host on its own: window, page, bridge, services, log and exit.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, DriverServer, waitFor } from './harness';

let server: DriverServer;

beforeAll(async () => {
  server = await DriverServer.start();
});

afterAll(async () => {
  await server?.stop();
});

describe('host smoke', () => {
  it('opens the login view, answers the bridge, logs page lines and closes in order', async () => {
    const app = await App.launch(server);
    try {
      expect(await app.driver.getTitle()).toBe('Varlune Logger');
      expect(await app.visible('view-login')).toBe(true);

      const os = await app.driver.executeScript<{ platform: string; arch: string }>('return window.varluneHost.os');
      expect(os.platform).toBe('linux');
      expect(os.arch).toBe('x86_64');

      // Unknown names are refused without running anything.
      const unknown = await app.invoke('no_such_command');
      expect(unknown.ok).toBe(false);

      // Arguments are checked before a body runs.
      const noBaud = await app.invoke('connect', { comPort: '/dev/ttyUSB0', rigModel: '1' });
      expect(noBaud).toEqual({
        ok: false,
        error: 'invalid args `baud` for command `connect`: command connect missing required key baud',
      });
      const wrongType = await app.invoke('get_rig_caps', { rigModel: 3073 });
      expect(wrongType.ok).toBe(false);
      expect((wrongType as { error: string }).error).toMatch(/^invalid args `rigModel` for command `get_rig_caps`: /);

      // SQL round trip through the host's service.
      const db = 'sqlite:e2e-smoke.db';
      expect(await app.invoke('sql.load', { db })).toEqual({ ok: true, value: db });
      await app.invoke('sql.execute', { db, query: 'CREATE TABLE t (a TEXT, b INTEGER, c REAL, d TEXT)', values: [] });
      expect(
        await app.invoke('sql.execute', {
          db,
          query: 'INSERT INTO t VALUES ($1, $2, $3, $4)',
          values: ["o'k", 7, 1.5, null],
        }),
      ).toEqual({ ok: true, value: [1, 1] });
      expect(await app.invoke('sql.select', { db, query: 'SELECT * FROM t WHERE b = $1', values: [7] })).toEqual({
        ok: true,
        value: [{ a: "o'k", b: 7, c: 1.5, d: null }],
      });

      // A warn line from the page reaches the log with its location; a debug line does not.
      await app.invoke('log.log', { level: 4, message: 'e2e aviso visible', location: 'smoke.ts:1:2' });
      await app.invoke('log.log', { level: 2, message: 'e2e detalle oculto', location: 'smoke.ts:3:4' });
      const badLevel = await app.invoke('log.log', { level: 9, message: 'nunca' });
      expect(badLevel.ok).toBe(false);
      await waitFor('the warn line in the log', () => app.home.readLog().includes('e2e aviso visible'));
      const log = app.home.readLog();
      expect(log).toMatch(/\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview:smoke\.ts:1:2\]\[WARN\] e2e aviso visible\n/);
      expect(log).not.toContain('e2e detalle oculto');
      expect(log).not.toContain('nunca');

      // The opener refuses addresses outside the product web site.
      const foreign = await app.invoke('opener.open_url', { url: 'https://example.com/' });
      expect(foreign.ok).toBe(false);

      expect(await app.invoke('app.version')).toEqual({ ok: true, value: '0.1.3' });
    } finally {
      await app.close();
    }
    const exitLines = app.home
      .readLog()
      .split('\n')
      .filter((l) => l.endsWith('[varlune_desktop][INFO] App: cierre solicitado (RunEvent::Exit/ExitRequested)'));
    expect(exitLines).toHaveLength(2);
  });
});
