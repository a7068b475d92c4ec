// The first-run consent dialog about error reports. It closes only through its
// two buttons: no close cross, and neither Escape nor the backdrop closes it.
import { closeDialog, openDialog } from './dialog';
import { elements } from './ids';
import { focusShownView } from './views';

export type ConsentValue = 'granted' | 'denied';

export interface ConsentDeps {
  setConsent(value: ConsentValue): Promise<unknown> | unknown;
}

export function showConsentDialog(): void {
  const el = elements();
  openDialog(el['modal-consentimiento'], {
    initialFocus: () => el['btn-consentimiento-si'],
    // Opened by a sign-in, not by a control: the focus goes to the view.
    returnFocus: focusShownView,
  });
}

async function answer(deps: ConsentDeps, value: ConsentValue): Promise<void> {
  const el = elements();
  el['btn-consentimiento-si'].disabled = true;
  el['btn-consentimiento-no'].disabled = true;
  try {
    await deps.setConsent(value);
  } catch (e) {
    // The question stays unanswered and is asked again at the next sign-in.
    console.error('[Desktop] No se pudo guardar el consentimiento:', e);
  } finally {
    el['btn-consentimiento-si'].disabled = false;
    el['btn-consentimiento-no'].disabled = false;
    closeDialog(el['modal-consentimiento']);
  }
}

export function installConsent(deps: ConsentDeps): void {
  const el = elements();
  el['btn-consentimiento-si'].addEventListener('click', () => void answer(deps, 'granted'));
  el['btn-consentimiento-no'].addEventListener('click', () => void answer(deps, 'denied'));
}
