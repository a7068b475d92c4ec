import { describe, expect, it } from 'vitest';
import type { LoggerContext, WaitReason } from './intake';
import type { WsjtxContact } from './mapping';
import { WsjtxReceiver, type ReceiverDeps, type SaveOutcome } from './receiver';
import { qsoLoggedEvent, wsjtxTime } from '../test-support/wsjtxEvents';

const OPEN: LoggerContext = {
  activation: { id: 'act-1', nombre: 'Activación', autorizados: new Set(['QZ5RT']) },
  station: 'QZ5RT',
};

// The station's own call and no name or power: what the receiver saves is the contact alone.
const qsoLogged = (call: string, timeOn = '2024-05-01T13:45:07.000') =>
  qsoLoggedEvent({ dxCall: call, timeOn: wsjtxTime(timeOn), txPower: '', name: '', myCall: 'QZ5RT' });

function loggedAdif(call: string, timeOn = '134507') {
  return {
    type: 'logged_adif',
    id: 'WSJT-X',
    schema: 2,
    adif: `<eoh><call:${call.length}>${call} <mode:3>FT8 <qso_date:8>20240501 <time_on:6>${timeOn} <freq:6>14.074 <station_callsign:5>QZ5RT <eor>`,
  };
}

/** Deps that record what the receiver did; the save answers as `save` says. */
function recorder(options: { context?: LoggerContext; save?: (contact: WsjtxContact) => Promise<SaveOutcome> } = {}) {
  const log: string[] = [];
  let ids = 0;
  let failInbox = false;
  const deps: ReceiverDeps = {
    context: () => options.context ?? OPEN,
    newQsoId: () => `id${++ids}`,
    saveContacts: async (contacts) => {
      log.push(`save ${contacts.map((c) => c.indicativoCazador).join(' ')}`);
      return Promise.all(
        contacts.map((c) => (options.save ? options.save(c) : { ok: true as const, duplicateText: null })),
      );
    },
    addWaiting: async (id, contact) => {
      if (failInbox) throw new Error('disk I/O error');
      log.push(`inbox ${id} ${contact.indicativoCazador}`);
    },
    saved: (contact) => log.push(`saved ${contact.indicativoCazador}`),
    waiting: (contact, reason: WaitReason) =>
      log.push(`waiting ${contact.indicativoCazador} ${JSON.stringify(reason)}`),
    lost: (contact, error) => log.push(`lost ${contact.indicativoCazador} ${error}`),
    heard: (programa) => log.push(`heard ${programa}`),
    status: (m) => log.push(`status ${m.dialFrequencyHz}`),
    now: () => new Date('2024-05-01T13:46:01Z'),
  };
  return {
    log,
    receiver: new WsjtxReceiver(deps),
    failInbox: () => {
      failInbox = true;
    },
  };
}

describe('WsjtxReceiver', () => {
  it('reports heartbeats and statuses, and ignores what is no message', async () => {
    const { log, receiver } = recorder();
    await receiver.receive({ type: 'heartbeat', id: 'JTDX', schema: 2, maxSchema: 3 });
    await receiver.receive({ type: 'status', id: 'WSJT-X', schema: 2, dialFrequencyHz: 7_074_000, mode: 'FT8' });
    await receiver.receive({ type: 'decode' });
    await receiver.receive(null);
    expect(log).toEqual(['heard JTDX', 'heard WSJT-X', 'status 7074000']);
  });

  it('saves one QSO for a QSO Logged and its Logged ADIF', async () => {
    const { log, receiver } = recorder();
    void receiver.receive(qsoLogged('EA4XYZ'));
    await receiver.receive(loggedAdif('EA4XYZ'));
    expect(log.filter((l) => !l.startsWith('heard'))).toEqual(['save EA4XYZ', 'saved EA4XYZ']);
    expect(log.filter((l) => l.startsWith('heard'))).toHaveLength(2);
  });

  it('keeps a contact in the inbox when nothing is open', async () => {
    const { log, receiver } = recorder({ context: { activation: null, station: null } });
    await receiver.receive(loggedAdif('EA4XYZ'));
    expect(log.slice(1)).toEqual(['inbox id1 EA4XYZ', 'waiting EA4XYZ {"motivo":"sin_activacion"}']);
  });

  it('keeps a contact whose save is refused, with the refusal', async () => {
    const { log, receiver } = recorder({ save: async () => ({ ok: false, texto: 'Selecciona la banda.' }) });
    await receiver.receive(qsoLogged('EA4XYZ'));
    expect(log.slice(1)).toEqual([
      'save EA4XYZ',
      'inbox id1 EA4XYZ',
      'waiting EA4XYZ {"motivo":"no_guardado","texto":"Selecciona la banda."}',
    ]);
  });

  it('keeps a contact whose save fails, and says when even the inbox fails', async () => {
    const failing = recorder({
      save: async () => {
        throw new Error('database is locked');
      },
    });
    await failing.receiver.receive(qsoLogged('EA4XYZ'));
    expect(failing.log.slice(2)).toEqual([
      'inbox id1 EA4XYZ',
      'waiting EA4XYZ {"motivo":"no_guardado","texto":"database is locked"}',
    ]);
    failing.failInbox();
    await failing.receiver.receive(qsoLogged('K1ABC'));
    expect(failing.log.at(-1)).toBe('lost K1ABC disk I/O error');
  });

  it('saves what arrives while a save is under way as one group, in arrival order', async () => {
    let release: () => void = () => undefined;
    const first = new Promise<void>((r) => (release = r));
    const { log, receiver } = recorder({
      save: async (c) => {
        if (c.indicativoCazador === 'EA4XYZ') await first;
        return { ok: true, duplicateText: null };
      },
    });
    void receiver.receive(qsoLogged('EA4XYZ'));
    await new Promise((r) => setTimeout(r, 0));
    void receiver.receive(qsoLogged('K1ABC', '2024-05-01T13:47:00.000'));
    void receiver.receive(loggedAdif('K1ABC', '134700'));
    const last = receiver.receive(qsoLogged('K2DEF', '2024-05-01T13:48:00.000'));
    await new Promise((r) => setTimeout(r, 10));
    expect(log.filter((l) => l.startsWith('save'))).toEqual(['save EA4XYZ']);
    release();
    await last;
    expect(log.filter((l) => !l.startsWith('heard'))).toEqual([
      'save EA4XYZ',
      'saved EA4XYZ',
      'save K1ABC K2DEF',
      'saved K1ABC',
      'saved K2DEF',
    ]);
  });

  it('saves the messages delivered together (a burst the host handed over at once) as one group', async () => {
    const { log, receiver } = recorder();
    void receiver.receive(qsoLogged('EA4XYZ'));
    void receiver.receive(loggedAdif('EA4XYZ'));
    void receiver.receive({ type: 'status', id: 'WSJT-X', schema: 2, dialFrequencyHz: 14_074_000, mode: 'FT8' });
    const last = receiver.receive(qsoLogged('K1ABC', '2024-05-01T13:47:00.000'));
    await last;
    expect(log.filter((l) => !l.startsWith('heard'))).toEqual([
      'status 14074000',
      'save EA4XYZ K1ABC',
      'saved EA4XYZ',
      'saved K1ABC',
    ]);
  });

  it('saves the contacts that fit and keeps the others of one group', async () => {
    const { log, receiver } = recorder({
      save: async (c) =>
        c.indicativoCazador === 'K1ABC'
          ? { ok: false, texto: 'Selecciona la banda.' }
          : { ok: true, duplicateText: null },
    });
    void receiver.receive(qsoLogged('EA4XYZ'));
    void receiver.receive(qsoLogged('K1ABC', '2024-05-01T13:47:00.000'));
    await receiver.receive({ ...qsoLogged('K2DEF', '2024-05-01T13:48:00.000'), myCall: 'QZ9ZZ' });
    expect(log.filter((l) => !l.startsWith('heard'))).toEqual([
      'save EA4XYZ K1ABC',
      'saved EA4XYZ',
      'inbox id1 K2DEF',
      'waiting K2DEF {"motivo":"otro_indicativo","miIndicativo":"QZ9ZZ","estacion":"QZ5RT"}',
      'inbox id2 K1ABC',
      'waiting K1ABC {"motivo":"no_guardado","texto":"Selecciona la banda."}',
    ]);
  });
});
