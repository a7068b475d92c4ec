// The host's WSJT-X/JTDX listener inside the real app: started and
// reconfigured from the page, each message reaches the page as an event, a
// port in use is refused with the operator's text, and a flood of garbage
// leaves the app answering.
import { createSocket } from 'node:dgram';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, DriverServer, freePort, waitFor } from './harness';
import { heartbeat, loggedAdif, qsoLogged, status, WsjtxSender } from './wsjtxSender';

let server: DriverServer;

beforeAll(async () => {
  server = await DriverServer.start();
});

afterAll(async () => {
  await server?.stop();
});

async function collectEvents(app: App): Promise<void> {
  await app.driver.executeScript(
    `window.__wsjtx = [];
     window.varluneHost.listen('wsjtx-message', (e) => window.__wsjtx.push(e.payload));`,
  );
}

function events(app: App): Promise<Array<Record<string, unknown>>> {
  return app.driver.executeScript('return window.__wsjtx');
}

describe('WSJT-X listener in the host', () => {
  it('delivers heartbeat, status and a QSO pair as events, refuses a busy port and survives garbage', async () => {
    const app = await App.launch(server);
    const sender = await WsjtxSender.open();
    const busy = createSocket('udp4');
    try {
      // The page starts its own listener (the saved or default settings) once
      // it is ready; a start made before that would be replaced by it.
      await waitFor("the page's own listener", () =>
        /WSJT-X: (escuchando en|no se pudo escuchar en) /.test(app.home.readLog()),
      );
      await collectEvents(app);
      const port = await freePort();
      expect(await app.invoke('wsjtx.start', { address: '127.0.0.1', port })).toEqual({
        ok: true,
        value: { address: '127.0.0.1', port, multicast: false },
      });

      const contact = {
        call: 'EA4XYZ',
        timeOn: new Date('2024-05-01T13:45:07Z'),
        hz: 14_074_000,
        mode: 'FT4' as const,
        myCall: 'QZ1DEM',
      };
      await sender.send(heartbeat(), port);
      await sender.send(status(14_074_000, 'FT8'), port);
      await sender.send(qsoLogged(contact), port);
      await sender.send(loggedAdif(contact), port);
      const got = await waitFor('four events in the page', async () => {
        const e = await events(app);
        return e.length >= 4 ? e : null;
      });
      expect(got.map((e) => e.type)).toEqual(['heartbeat', 'status', 'qso_logged', 'logged_adif']);
      expect(got[1]).toMatchObject({ id: 'WSJT-X', dialFrequencyHz: 14_074_000, mode: 'FT8', trPeriod: 15 });
      expect(got[2]).toMatchObject({
        dxCall: 'EA4XYZ',
        mode: 'FT4',
        myCall: 'QZ1DEM',
        timeOn: { utc: '2024-05-01T13:45:07.000Z', timeSpec: 1 },
      });
      expect(got[3]!.adif).toContain('<submode:3>FT4');

      // Garbage from one sender: dropped, logged once, and the app keeps answering.
      const garbage = await WsjtxSender.open();
      for (let i = 0; i < 300; i++) {
        await garbage.send(Buffer.from(`garbage ${i}`), port);
      }
      await garbage.send(Buffer.alloc(40_000, 0xad), port);
      await garbage.send(heartbeat('JTDX'), port);
      await garbage.close();
      expect(await app.invoke('app.version')).toEqual({ ok: true, value: '0.1.3' });
      await waitFor('the heartbeat after the garbage', async () => (await events(app)).length >= 5);
      expect((await events(app))[4]).toMatchObject({ type: 'heartbeat', id: 'JTDX' });
      await waitFor('the drop line in the log', () => app.home.readLog().includes('datagrama descartado'));
      expect(app.home.readLog().match(/WSJT-X: datagrama descartado de 127\.0\.0\.1:\d+/g)).toHaveLength(1);

      // A port held by another program is refused with the operator's text.
      const busyPort = await freePort();
      await new Promise<void>((resolve) => busy.bind(busyPort, '127.0.0.1', resolve));
      expect(await app.invoke('wsjtx.start', { address: '127.0.0.1', port: busyPort })).toEqual({
        ok: false,
        error:
          `El puerto UDP ${busyPort} ya está en uso por otro programa. Cerrá ese programa o elegí otro puerto ` +
          '(el mismo en WSJT-X/JTDX); para compartirlo con otros programas usá un grupo multicast en todos.',
      });
      expect(await app.invoke('wsjtx.start', { address: '127.0.0.1', port: 0 })).toEqual({
        ok: false,
        error: 'El puerto UDP debe ser un número entre 1 y 65535.',
      });

      // Multicast: the listener joins the group and the page receives what is sent to it.
      expect(await app.invoke('wsjtx.start', { address: '239.255.0.1', port })).toEqual({
        ok: true,
        value: { address: '239.255.0.1', port, multicast: true },
      });
      await sender.send(heartbeat('WSJT-X multicast'), port, '239.255.0.1');
      await waitFor('the multicast heartbeat', async () => (await events(app)).length >= 6);
      expect((await events(app))[5]).toMatchObject({ type: 'heartbeat', id: 'WSJT-X multicast' });

      expect(await app.invoke('wsjtx.stop')).toEqual({ ok: true, value: null });
    } finally {
      busy.close();
      await sender.close();
      await app.close();
    }
  });
});
