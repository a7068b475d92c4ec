// Switching between the three views: exactly one element of class `view` is shown.

export type ViewName = 'login' | 'activacion' | 'logger';

/**
 * Shows `view-{name}` and hides every other view. A focus left in a view
 * that is now hidden moves to the shown view's heading, so that Tab goes on
 * from there instead of from the top of the page.
 */
export function showView(name: ViewName): void {
  const target = `view-${name}`;
  const active = document.activeElement;
  let focusLost = false;
  for (const view of Array.from(document.querySelectorAll<HTMLElement>('.view'))) {
    view.hidden = view.id !== target;
    if (view.hidden && active instanceof HTMLElement && view.contains(active)) focusLost = true;
  }
  if (focusLost) focusShownView();
}

/** Puts the focus on the shown view's heading (focusable by script only); gives it. */
export function focusShownView(): HTMLElement | null {
  const view = Array.from(document.querySelectorAll<HTMLElement>('.view')).find((v) => !v.hidden);
  const heading = view?.querySelector<HTMLElement>('h1') ?? null;
  if (!heading) return null;
  heading.setAttribute('tabindex', '-1');
  heading.focus();
  return heading;
}
