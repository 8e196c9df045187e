// Keyboard focus inside a modal layer: Tab and Shift+Tab walk its controls and wrap around.

// Where Tab goes among `count` controls from position `current` (-1: focus is on none of them).
export function cycle_index(count: number, current: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

const CANDIDATES = 'button, [href], input, select, textarea, [tabindex]';

// The controls of `root` that Tab can reach, in document order.
export function tabbable_in(root: Element | null): HTMLElement[] {
  if (!root) return [];
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (e) =>
      e.tabIndex >= 0 &&
      !(e as HTMLButtonElement).disabled &&
      !e.closest('[inert]') &&
      e.getClientRects().length > 0,
  );
}

// Moves focus one step through the controls of `parts`, taken in the given order.
export function step_focus(parts: (Element | null)[], backwards: boolean): void {
  const controls = parts.flatMap(tabbable_in);
  const next = cycle_index(controls.length, controls.indexOf(document.activeElement as HTMLElement), backwards);
  if (next < 0) return;
  // Focusing alone leaves a partly shown control partly shown; its ring must show in full (scroll-padding).
  controls[next].focus({ preventScroll: true });
  controls[next].scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// Tab and Shift+Tab (without other modifiers) walk the controls of `parts`, wrapping at either end, so
// focus never leaves for the document; true when the key was Tab.
export function cycle_tab(e: KeyboardEvent, parts: (Element | null)[]): boolean {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return false;
  e.preventDefault();
  step_focus(parts, e.shiftKey);
  return true;
}
