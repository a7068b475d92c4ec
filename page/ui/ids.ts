// Every element of the frame, the login, the activation list and the QSO form,
// by id and kind. `elements()` looks them all up once and fails loudly, naming
// every missing id, so a markup change that drops one is caught at start-up.

const ELEMENT_KINDS = {
  'view-login': HTMLElement,
  'view-activacion': HTMLElement,
  'view-logger': HTMLElement,
  'modal-consentimiento': HTMLElement,
  'modal-consentimiento-titulo': HTMLElement,
  'btn-consentimiento-si': HTMLButtonElement,
  'btn-consentimiento-no': HTMLButtonElement,
  // Login view.
  'btn-google-login': HTMLButtonElement,
  'google-login-status': HTMLElement,
  'form-login': HTMLFormElement,
  'login-email': HTMLInputElement,
  'login-password': HTMLInputElement,
  'btn-login': HTMLButtonElement,
  'login-error': HTMLElement,
  // Activation view.
  'activaciones-lista': HTMLElement,
  'sesion-email': HTMLElement,
  'btn-logout': HTMLAnchorElement,
  // Logger header.
  'logger-activacion-nombre': HTMLElement,
  'logger-estacion': HTMLElement,
  'btn-about': HTMLAnchorElement,
  'btn-cambiar-activacion': HTMLAnchorElement,
  // QSO form.
  'form-qso': HTMLFormElement,
  'form-qso-titulo': HTMLElement,
  'qso-utc-auto': HTMLInputElement,
  'qso-utc-label': HTMLButtonElement,
  'qso-chip-fecha': HTMLElement,
  'qso-fecha': HTMLInputElement,
  'qso-chip-hora': HTMLElement,
  'qso-hora': HTMLInputElement,
  'qso-frecuencia': HTMLInputElement,
  'qso-banda': HTMLSelectElement,
  'qso-modo': HTMLSelectElement,
  'qso-activador': HTMLSelectElement,
  'qso-cazador': HTMLInputElement,
  'qso-rst-env': HTMLInputElement,
  'qso-rst-rec': HTMLInputElement,
  'qso-operator-data': HTMLElement,
  'qso-nombre': HTMLInputElement,
  'qso-pais': HTMLInputElement,
  'qso-localidad': HTMLInputElement,
  'qso-gridsquare': HTMLInputElement,
  'qso-qrz-estado': HTMLElement,
  'qso-duplicado-aviso': HTMLElement,
  'qso-msg': HTMLElement,
  'btn-agregar-qso': HTMLButtonElement,
  'btn-reset-qso': HTMLButtonElement,
  'btn-cancelar-edicion': HTMLButtonElement,
} as const;

type Kinds = typeof ELEMENT_KINDS;
export type ElementId = keyof Kinds;
export type Elements = { readonly [K in ElementId]: InstanceType<Kinds[K]> };

let cache: Elements | null = null;

/** Looks every element up once; throws naming each id that is missing or of the wrong kind. */
export function elements(): Elements {
  if (cache) {
    return cache;
  }
  const found: Partial<Record<ElementId, Element>> = {};
  const problems: string[] = [];
  for (const id of Object.keys(ELEMENT_KINDS) as ElementId[]) {
    const element = document.getElementById(id);
    if (!element) {
      problems.push(`#${id} falta`);
    } else if (!(element instanceof ELEMENT_KINDS[id])) {
      problems.push(`#${id} no es ${ELEMENT_KINDS[id].name}`);
    } else {
      found[id] = element;
    }
  }
  if (problems.length > 0) {
    throw new Error(`Elementos de la página ausentes o de otro tipo: ${problems.join(', ')}`);
  }
  cache = found as Elements;
  return cache;
}

/** Forgets the looked-up elements (a test that rebuilds the page calls it). */
export function forgetElements(): void {
  cache = null;
}

/** Sets the text of an element by id; an id that no element bears is ignored. */
export function setTextById(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element) {
    element.textContent = text;
  }
}
