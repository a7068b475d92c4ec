// The doors of the stand-in that a web page in the machine's browser could
// reach: the test controls answer only with the control token and never with
// CORS headers, and no request is served under a Host that is not a loopback
// name (a page on a rebound DNS name would otherwise be same-origin with it).
import { request } from 'node:http';
import { createConnection } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CONTROL_HEADER, startLocalcloud, type LocalcloudHandle } from '../../page/test-support/localcloud';

let cloud: LocalcloudHandle;
let withoutControls: LocalcloudHandle;

beforeAll(async () => {
  cloud = await startLocalcloud();
  withoutControls = await startLocalcloud({ controls: false });
});
afterAll(async () => {
  await cloud.stop();
  await withoutControls.stop();
});

const RESET = '/__localcloud/reset';
const READ = '/__localcloud/document?path=usuarios/u-demo-qz1dem';

describe('test controls', () => {
  it.each([
    ['no token header', {}, 403],
    ['a wrong token', { [CONTROL_HEADER]: 'not-the-token' }, 403],
    ['a web page origin without the token', { origin: 'https://pagina.example' }, 403],
  ])('refuse a request with %s, without CORS headers', async (_what, headers: Record<string, string>, status) => {
    for (const [method, path] of [
      ['POST', RESET],
      ['GET', READ],
    ] as const) {
      const answer = await fetch(`${cloud.origin}${path}`, {
        method,
        headers,
        body: method === 'POST' ? '{}' : undefined,
      });
      expect(answer.status).toBe(status);
      expect(answer.headers.get('access-control-allow-origin')).toBeNull();
    }
  });

  it('answer a browser preflight without CORS headers, so no page may send the token header', async () => {
    const answer = await fetch(`${cloud.origin}${RESET}`, {
      method: 'OPTIONS',
      headers: {
        origin: 'https://pagina.example',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'x-localcloud-control,content-type',
      },
    });
    expect(answer.ok).toBe(false);
    expect(answer.headers.get('access-control-allow-origin')).toBeNull();
    expect(answer.headers.get('access-control-allow-headers')).toBeNull();
  });

  it('work with the token, still without CORS headers', async () => {
    const answer = await fetch(`${cloud.origin}${READ}`, { headers: { [CONTROL_HEADER]: cloud.controlToken } });
    expect(answer.status).toBe(200);
    expect(answer.headers.get('access-control-allow-origin')).toBeNull();
    expect(((await answer.json()) as { document: { id: string } }).document.id).toBe('u-demo-qz1dem');
  });

  it('do not exist when localcloud was started without a token, whatever the request carries', async () => {
    for (const token of [undefined, '', cloud.controlToken]) {
      const headers: Record<string, string> = token === undefined ? {} : { [CONTROL_HEADER]: token };
      const answer = await fetch(`${withoutControls.origin}${READ}`, { headers });
      expect(answer.status).toBe(404);
    }
    await expect(withoutControls.reset()).rejects.toThrow(/controls are off/);
  });
});

/** A raw request with a Host header of our choosing (fetch always sends the real one). */
function withHost(port: number, host: string, path: string, method = 'GET'): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port, path, method, headers: { host, [CONTROL_HEADER]: cloud.controlToken } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode ?? 0));
      },
    );
    req.on('error', reject);
    req.end(method === 'POST' ? '{}' : undefined);
  });
}

describe('Host header', () => {
  const paths: [string, string][] = [
    ['GET', '/'],
    ['GET', '/desktop-auth?port=5000&state=abc'],
    ['GET', '/updates/latest.json'],
    ['POST', '/v1/projects/varlune-local/databases/(default)/documents:batchGet'],
    ['POST', '/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k'],
    ['POST', '/varlune-local/us-central1/qrzLookup'],
    ['GET', READ],
  ];

  it.each(['rebound.example', 'rebound.example:8787', '127.0.0.1.nip.io', 'localhost.example', '[::2]:80', '8.8.8.8'])(
    'refuses every path under Host "%s"',
    async (host) => {
      for (const [method, path] of paths) {
        expect(await withHost(cloud.port, host, path, method), `${method} ${path}`).toBe(403);
      }
    },
  );

  it('refuses a request without a Host header', async () => {
    // HTTP/1.0 lets a client leave Host out; the stand-in answers and closes.
    const answer = await new Promise<string>((resolve, reject) => {
      const socket = createConnection({ host: '127.0.0.1', port: cloud.port }, () => {
        socket.write('GET / HTTP/1.0\r\n\r\n');
      });
      let text = '';
      socket.setEncoding('utf8');
      socket.on('data', (chunk: string) => (text += chunk));
      socket.on('close', () => resolve(text));
      socket.on('error', reject);
    });
    expect(answer).toMatch(/^HTTP\/1\.[01] 403 /);
  });

  it.each(['127.0.0.1', 'localhost', 'LOCALHOST', '127.1.2.3', '[::1]'])(
    'serves the loopback name %s',
    async (name) => {
      for (const host of [name, `${name}:${cloud.port}`]) {
        expect(await withHost(cloud.port, host, '/')).toBe(200);
        expect(await withHost(cloud.port, host, READ)).toBe(200);
      }
    },
  );
});
