import { describe, expect, it } from 'vitest';
import { inboxNoticeText, waitingReason, type LoggerContext } from './intake';
import type { WsjtxContact } from './mapping';

function contact(changes: Partial<WsjtxContact> = {}): WsjtxContact {
  return {
    programa: 'WSJT-X',
    origen: 'qso_logged',
    indicativoCazador: 'EA4XYZ',
    inicio: new Date('2024-05-01T13:45:07Z'),
    fecha: '2024-05-01',
    hora: '13:45',
    banda: '20m',
    modo: 'FT8',
    frecuencia: '14.074',
    rstEnviado: '-10',
    rstRecibido: '-07',
    gridsquare: 'IN80',
    nombreCazador: '',
    miIndicativo: 'QZ5RT',
    ...changes,
  };
}

const open: LoggerContext = {
  activation: { id: 'act-1', nombre: 'Día de la Patagonia en el aire', autorizados: new Set(['QZ5RT', 'QZ1DEM']) },
  station: 'qz5rt ',
};
const nothingOpen: LoggerContext = { activation: null, station: null };

describe('waitingReason', () => {
  it.each([
    { why: 'the open station takes it', c: contact(), ctx: open, expected: null },
    { why: 'a sender that does not say my call', c: contact({ miIndicativo: null }), ctx: open, expected: null },
    { why: 'no activation open', c: contact(), ctx: nothingOpen, expected: { motivo: 'sin_activacion' } },
    {
      why: 'an activation but no station',
      c: contact(),
      ctx: { ...open, station: null },
      expected: { motivo: 'sin_activacion' },
    },
    {
      why: 'a station the operator may not log for',
      c: contact({ miIndicativo: 'QZ9ZZ' }),
      ctx: { ...open, station: 'QZ9ZZ' },
      expected: { motivo: 'estacion_no_autorizada', estacion: 'QZ9ZZ' },
    },
    {
      why: 'made as another call sign',
      c: contact({ miIndicativo: 'QZ1DEM' }),
      ctx: open,
      expected: { motivo: 'otro_indicativo', miIndicativo: 'QZ1DEM', estacion: 'QZ5RT' },
    },
  ])('$why', ({ c, ctx, expected }) => {
    expect(waitingReason(c, ctx)).toEqual(expected);
  });
});

describe('inboxNoticeText', () => {
  const waiting = (c: WsjtxContact | null, programa = 'WSJT-X') => ({ programa, contacto: c });

  it.each([
    { why: 'nothing waits', items: [], ctx: nothingOpen, text: '' },
    {
      why: 'one QSO, no activation',
      items: [waiting(contact())],
      ctx: nothingOpen,
      text: '1 QSO de WSJT-X en espera: abre una activación para registrarlo',
    },
    {
      why: 'three of JTDX made as another call sign',
      items: [1, 2, 3].map(() => waiting(contact({ programa: 'JTDX', miIndicativo: 'QZ1DEM' }), 'JTDX')),
      ctx: open,
      text: '3 QSOs de JTDX en espera: se hizo como QZ1DEM y la estación abierta es QZ5RT',
    },
    {
      why: 'two programs',
      items: [waiting(contact()), waiting(contact(), 'JTDX')],
      ctx: { ...open, station: 'QZ9ZZ' },
      text: '2 QSOs de WSJT-X/JTDX en espera: no estás autorizado a cargar QSOs para la estación QZ9ZZ',
    },
    {
      why: 'an activation that fits now',
      items: [waiting(contact())],
      ctx: open,
      text: '1 QSO de WSJT-X en espera: aceptalo para registrarlo en Día de la Patagonia en el aire',
    },
    {
      why: 'an unreadable one',
      items: [waiting(null)],
      ctx: open,
      text: '1 QSO de WSJT-X en espera: no se puede leer; descartalo',
    },
  ])('$why', ({ items, ctx, text }) => {
    expect(inboxNoticeText(items, ctx)).toBe(text);
  });
});
