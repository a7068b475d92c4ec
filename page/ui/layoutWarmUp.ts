// Readies a hidden view's first layout ahead of time. The first time WebKitGTK
// lays out text of a new size and weight it looks the page's font families up
// in fontconfig, several milliseconds each, and the first date and time fields
// load their calendar data: the logger view's first frame took ~110 ms after
// "Abrir logger", ~80 ms with this done before. Laying out an unseen copy of the
// view once, while the operator is still on the activation list, fills those
// caches; the copy is removed in the same task, so it is never painted, read
// by a screen reader or seen by the page's own code.

const COPY_CLASS = 'layout-warm-up';
const warmed = new WeakSet<HTMLElement>();

/**
 * Lays out an unseen copy of `view` and removes it, once per view; nothing
 * when the view is already shown (its own layout did the work).
 */
export function warmUpLayout(view: HTMLElement): void {
  if (warmed.has(view) || !view.hidden || !view.isConnected) return;
  warmed.add(view);
  const copy = view.cloneNode(true) as HTMLElement;
  // No second element of an id, no form-control name shared with the view's
  // own controls, and not one of the views that showView switches.
  for (const el of [copy, ...Array.from(copy.querySelectorAll<HTMLElement>('[id], [name], [for]'))]) {
    el.removeAttribute('id');
    el.removeAttribute('name');
    el.removeAttribute('for');
  }
  copy.classList.remove('view');
  copy.classList.add(COPY_CLASS);
  copy.hidden = false;
  copy.setAttribute('aria-hidden', 'true');
  copy.inert = true;
  // Beside the view, so that the same rules style it.
  (view.parentElement ?? view.ownerDocument.body).append(copy);
  void copy.offsetHeight;
  copy.remove();
}

/**
 * Warms `view` up once the frame being drawn now is done (so what was just
 * drawn appears first); nothing when the view has been shown by then.
 */
export function warmUpLayoutAfterNextFrame(view: HTMLElement): void {
  requestAnimationFrame(() => setTimeout(() => warmUpLayout(view), 0));
}
