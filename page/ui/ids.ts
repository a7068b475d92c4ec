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
  'btn-wsjtx': HTMLAnchorElement,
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

  // ---- QSO list, CAT panel, "Acerca de" and update banner (ui-b) ----
  // Status row.
  'cat-status-btn': HTMLButtonElement,
  'cat-status-text': HTMLElement,
  'net-status-text': HTMLElement,
  // QSO list.
  'qsos-total': HTMLElement,
  'adif-file': HTMLInputElement,
  'btn-adif-import': HTMLButtonElement,
  'btn-adif-export': HTMLButtonElement,
  'btn-sincronizar': HTMLButtonElement,
  'adif-import-msg': HTMLElement,
  'btn-adif-mostrar': HTMLButtonElement,
  'qso-filtro-cazador': HTMLInputElement,
  'qso-tabla': HTMLTableElement,
  'qso-tabla-body': HTMLTableSectionElement,
  'qso-tabla-vacio': HTMLElement,
  // Delete dialog.
  'modal-eliminar-qso': HTMLElement,
  'modal-eliminar-qso-titulo': HTMLElement,
  'modal-eliminar-qso-cerrar-x': HTMLButtonElement,
  'modal-eliminar-qso-detalle': HTMLElement,
  'modal-eliminar-qso-error': HTMLElement,
  'btn-eliminar-qso-confirmar': HTMLButtonElement,
  'modal-eliminar-qso-cancelar': HTMLButtonElement,
  // CAT dialog.
  'modal-cat': HTMLElement,
  'modal-cat-titulo': HTMLElement,
  'modal-cat-cerrar-x': HTMLButtonElement,
  'cat-catalogo-estado': HTMLElement,
  'cat-marca-select': HTMLSelectElement,
  'cat-modelo-select': HTMLSelectElement,
  'cat-modelo-badge': HTMLElement,
  'port-select': HTMLSelectElement,
  'refresh-ports': HTMLButtonElement,
  'cat-avanzado-details': HTMLDetailsElement,
  'cat-baud-select': HTMLSelectElement,
  'cat-modal-estado': HTMLElement,
  'connect-btn': HTMLButtonElement,
  'disconnect-btn': HTMLButtonElement,
  'modal-cat-cerrar': HTMLButtonElement,
  // "Acerca de".
  'modal-about': HTMLElement,
  'modal-about-titulo': HTMLElement,
  'modal-about-cerrar-x': HTMLButtonElement,
  'about-version': HTMLElement,
  'about-link-web': HTMLAnchorElement,
  'about-link-terminos': HTMLAnchorElement,
  'about-link-privacidad': HTMLAnchorElement,
  'btn-buscar-actualizaciones': HTMLButtonElement,
  'about-update-estado': HTMLElement,
  'chk-telemetria': HTMLInputElement,
  'btn-abrir-logs': HTMLButtonElement,
  'btn-copiar-diagnostico': HTMLButtonElement,
  'about-diagnostico-estado': HTMLElement,
  'modal-about-cerrar': HTMLButtonElement,
  // Update banner.
  'update-banner': HTMLElement,
  'update-banner-version': HTMLElement,
  'update-banner-notas': HTMLElement,
  'update-banner-progreso': HTMLElement,
  'btn-update-ahora': HTMLButtonElement,
  'btn-update-despues': HTMLButtonElement,
  // ---- end of the ui-b block ----
  // WSJT-X/JTDX: status chip, received-QSO line, inbox and dialog.
  'wsjtx-estado': HTMLElement,
  'wsjtx-msg': HTMLElement,
  'wsjtx-bandeja': HTMLElement,
  'wsjtx-bandeja-aviso': HTMLElement,
  'wsjtx-bandeja-lista': HTMLUListElement,
  'modal-wsjtx': HTMLElement,
  'modal-wsjtx-titulo': HTMLElement,
  'modal-wsjtx-cerrar-x': HTMLButtonElement,
  'wsjtx-activo': HTMLInputElement,
  'wsjtx-puerto': HTMLInputElement,
  'wsjtx-grupo': HTMLInputElement,
  'wsjtx-modal-error': HTMLElement,
  'wsjtx-guardar': HTMLButtonElement,
  'modal-wsjtx-cerrar': HTMLButtonElement,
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
