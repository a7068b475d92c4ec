// The doors to the outside, on the real app with localcloud on the local
// profile's port: a web page cannot use localcloud's test controls, "Conectar"
// refuses a port the model cannot use, and another program already on
// rigctld's port 4532 is named instead of being talked to.
import type { ChildProcessWithoutNullStreams } from 'node:child_process';
import { createServer, type Server } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../../page/test-support/localcloud';
import { useCloudAndDriver } from './cloudAndDriver';
import { App, LOCAL_PROFILE_CLOUD_PORT, lockRigctldPort, waitFor } from './harness';
import { answerConsent, chooseDummyRig, openActivation, RUNNING_ACTIVATION, signIn } from './steps';

const env = useCloudAndDriver();
let app: App;

beforeAll(async () => {
  app = await App.launch(env.server);
  await signIn(app, DEMO_EMAIL, DEMO_PASSWORD);
  await answerConsent(app, false);
  await openActivation(app, RUNNING_ACTIVATION.id);
});

afterAll(async () => {
  await app?.close();
});

describe("localcloud's test controls", () => {
  it('refuse a web page: it can neither write through them nor read what they answer', async () => {
    const origin = `http://127.0.0.1:${LOCAL_PROFILE_CLOUD_PORT}`;
    const outcomes = await app.evalAsync<string[]>(
      `const [origin] = a;
       const tries = [
         // A simple request: sent without a preflight, refused for want of the token.
         [origin + '/__localcloud/document', { method: 'POST', body: JSON.stringify({ path: 'usuarios/pagina-ajena', data: { x: 1 } }) }],
         // With a guessed token: the preflight finds no CORS, so it is never sent.
         [origin + '/__localcloud/reset', { method: 'POST', headers: { 'X-Localcloud-Control': 'adivinado' }, body: '{}' }],
         [origin + '/__localcloud/collection?path=usuarios', {}],
       ];
       const out = [];
       for (const [url, init] of tries) {
         try {
           const answer = await fetch(url, init);
           out.push('answered ' + answer.status + ' ' + (await answer.text()));
         } catch (e) {
           out.push('refused');
         }
       }
       return out;`,
      origin,
    );
    expect(outcomes).toEqual(['refused', 'refused', 'refused']);
    expect(await env.cloud.written('usuarios/pagina-ajena')).toBeNull();
  });
});

describe('"Conectar"', () => {
  let portLock: ChildProcessWithoutNullStreams | null = null;
  let other: Server | null = null;

  beforeAll(async () => {
    portLock = await lockRigctldPort();
  });
  afterAll(async () => {
    await new Promise<void>((resolve) => (other ? other.close(() => resolve()) : resolve()));
    portLock?.stdin.end();
  });

  it('refuses a port that does not fit the model and starts nothing', async () => {
    // Model 1035 (FT-991) takes a serial device, model 2 (NET rigctl) a host:port.
    expect(await app.invoke('connect', { comPort: 'COM3', rigModel: '1035', baud: '9600' })).toEqual({
      ok: false,
      error: 'Puerto no válido para este equipo: COM3',
    });
    expect(await app.invoke('connect', { comPort: '/dev/ttyS0', rigModel: '2', baud: '9600' })).toEqual({
      ok: false,
      error: 'Puerto no válido para este equipo: /dev/ttyS0',
    });
    expect(app.home.readLog()).not.toContain('CAT: deteniendo rigctld');
  });

  it('names another program that holds port 4532 and does not talk to it', async () => {
    let connections = 0;
    other = createServer((socket) => {
      connections += 1;
      socket.destroy();
    });
    await new Promise<void>((resolve) => other!.listen(4532, '127.0.0.1', resolve));

    await chooseDummyRig(app);
    await (await app.byId('connect-btn')).click();
    await waitFor('the error state', async () => (await app.text('cat-modal-estado')) === 'Error', 30000);
    expect(await (await app.byId('connect-btn')).isEnabled()).toBe(true);
    await waitFor('the fault line', async () =>
      app.home.readLog().includes('[cat_connect] El puerto 4532 ya está en uso por otro programa'),
    );
    // At most the start check's connection reached the other program; no session polled it.
    expect(connections).toBeLessThanOrEqual(1);
    expect(await app.invoke('get_cat_data')).toEqual({ ok: false, error: 'No conectado' });
    await (await app.byId('modal-cat-cerrar')).click();
  });
});
