// The product web site, the desktop sign-in page's input checks, the update
// folder and CORS, as a browser and the host's updater reach them.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startLocalcloud, type LocalcloudHandle } from '../../page/test-support/localcloud';

let cloud: LocalcloudHandle;
let updates: string;

beforeAll(async () => {
  updates = mkdtempSync(path.join(tmpdir(), 'localcloud-updates-'));
  cloud = await startLocalcloud();
});
afterAll(async () => {
  await cloud.stop();
  rmSync(updates, { recursive: true, force: true });
});

const get = (pathAndQuery: string, init?: RequestInit) => fetch(`${cloud.origin}${pathAndQuery}`, init);

describe('web site', () => {
  it.each(['/', '/terminos.html', '/privacidad.html'])('serves %s as a Spanish HTML page', async (page) => {
    const answer = await get(page);
    expect(answer.status).toBe(200);
    expect(answer.headers.get('content-type')).toContain('text/html');
    expect(await answer.text()).toContain('lang="es"');
  });

  it.each([
    ['/desktop-auth?state=abc', 'no port'],
    ['/desktop-auth?port=0&state=abc', 'port out of range'],
    ['/desktop-auth?port=80%2F..&state=abc', 'port that is not a number'],
    ['/desktop-auth?port=5000', 'no state'],
    ['/desktop-auth/continuar?port=5000&state=abc&cuenta=desconocida', 'unknown account'],
  ])('refuses %s (%s) without redirecting', async (url) => {
    const answer = await get(url, { redirect: 'manual' });
    expect(answer.status).toBeGreaterThanOrEqual(400);
    expect(answer.headers.get('location')).toBeNull();
  });

  it('escapes the state it writes into the page', async () => {
    const html = await (
      await get(`/desktop-auth?port=5000&state=${encodeURIComponent('"><script>x</script>')}`)
    ).text();
    expect(html).not.toContain('<script>');
  });
});

describe('update folder', () => {
  it('answers 204 while no latest.json is published, then serves the folder', async () => {
    await cloud.setUpdatesDir(updates);
    expect((await get('/updates/latest.json')).status).toBe(204);
    const manifest = { version: '0.2.0', platforms: {} };
    writeFileSync(path.join(updates, 'latest.json'), JSON.stringify(manifest));
    writeFileSync(path.join(updates, 'varlune_0.2.0_x64-setup.exe'), 'MZ instalador');
    expect(await (await get('/updates/latest.json')).json()).toEqual(manifest);
    expect(await (await get('/updates/varlune_0.2.0_x64-setup.exe')).text()).toBe('MZ instalador');
  });

  it.each(['/updates/..%2Fsecret', '/updates/.hidden', '/updates/nada.exe'])('does not serve %s', async (url) => {
    expect((await get(url)).status).toBe(404);
  });

  it('takes injected faults like every service', async () => {
    await cloud.inject('updates', { status: 503 });
    expect((await get('/updates/latest.json')).status).toBe(503);
  });
});

describe('CORS', () => {
  it('answers a preflight with the headers the SDK asks for', async () => {
    const answer = await get('/v1/projects/varlune-local/databases/(default)/documents:commit', {
      method: 'OPTIONS',
      headers: {
        origin: 'app://localhost',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'authorization,content-type,x-firebase-gmpid',
      },
    });
    expect(answer.ok).toBe(true);
    expect(answer.headers.get('access-control-allow-origin')).toBe('*');
    expect(answer.headers.get('access-control-allow-headers')).toContain('x-firebase-gmpid');
  });

  it.each([
    ['an auth error', '/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k', 'POST'],
    ['a Firestore error', '/v1/projects/varlune-local/databases/(default)/documents:batchGet', 'POST'],
    ['a function error', '/varlune-local/us-central1/qrzLookup', 'POST'],
    ['an unknown path', '/no/existe', 'GET'],
  ])('marks %s as readable by any origin', async (_what, url, method) => {
    const answer = await get(url, { method, body: method === 'POST' ? '{}' : undefined });
    expect(answer.ok).toBe(false);
    expect(answer.headers.get('access-control-allow-origin')).toBe('*');
    expect(answer.headers.get('content-type')).toContain('json');
  });
});
