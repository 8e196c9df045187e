import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { accent_color_for_image } from './accent';
import { DEFAULT_ACCENT } from './constants';

// Timers that die with the component, so no callback runs after it went away.
export function useTimers(): (callback: () => void, ms: number) => void {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(
    () => () => {
      for (const t of timers.current) clearTimeout(t);
      timers.current.clear();
    },
    [],
  );
  return (callback, ms) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      callback();
    }, ms);
    timers.current.add(t);
  };
}

// A flag that turns false when the component goes away.
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// The accent taken from a picture; the default until it is known, and a failed picture is not sampled.
export function useImageAccent(image: string | null, image_failed: boolean): string {
  const [accent, set_accent] = useState(DEFAULT_ACCENT);
  useEffect(() => {
    if (!image || image_failed) return;
    let current = true;
    void accent_color_for_image(image).then((colour) => {
      if (current) set_accent(colour);
    });
    return () => {
      current = false;
    };
  }, [image, image_failed]);
  return accent;
}

// A reducer whose latest state handlers read at once, since two presses can land before one render.
// `send` applies an action and tells whether it changed the state (a refused one changes nothing).
export function useLatestReducer<S, A>(
  reducer: (state: S, action: A) => S,
  initial: S,
): [S, (action: A) => boolean, { readonly current: S }] {
  const latest = useRef(initial);
  const [state, dispatch] = useReducer(reducer, initial);
  const send = (action: A) => {
    const next = reducer(latest.current, action);
    if (next === latest.current) return false;
    latest.current = next;
    dispatch(action);
    return true;
  };
  return [state, send, latest];
}
