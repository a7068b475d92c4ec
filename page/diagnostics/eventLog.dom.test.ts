// @vitest-environment happy-dom
// The fault hooks on the page's real window: the event names and event shapes
// the default environment listens to.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { configureDiagnostics } from './environment';
import { installErrorHooks } from './eventLog';
import { MapStorage, RecordingHostLog } from './testDoubles';

vi.mock('../cloud/store', () => ({ callFunction: () => Promise.reject(new Error('no cloud in this test')) }));
vi.mock('../cloud/session', () => ({ currentUser: () => null, observeSession: () => () => undefined }));

const hostLog = new RecordingHostLog();

beforeAll(async () => {
  configureDiagnostics({
    sendToHostLog: hostLog.send,
    storage: () => new MapStorage(),
    appVersion: async () => '0.1.3',
    osFacts: () => ({ platform: 'linux', arch: 'x86_64' }),
  });
  await installErrorHooks();
});

describe('page-wide hooks on window', () => {
  it('catch an uncaught error event', () => {
    window.dispatchEvent(
      new ErrorEvent('error', { error: new Error('sin manejar'), message: 'Uncaught Error: sin manejar' }),
    );
    expect(hostLog.records.at(-1)).toMatchObject({ level: 5, message: '[frontend] sin manejar' });
  });

  it('catch an unhandled rejection event', () => {
    const event = Object.assign(new Event('unhandledrejection'), { reason: new Error('rechazo') });
    window.dispatchEvent(event);
    expect(hostLog.records.at(-1)).toMatchObject({ level: 5, message: '[frontend] Promise rechazada: rechazo' });
  });

  it('log the unload', () => {
    window.dispatchEvent(new Event('beforeunload'));
    expect(hostLog.records.at(-1)).toMatchObject({ level: 3, message: 'Cierre de aplicación (ventana)' });
  });
});
