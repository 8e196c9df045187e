import { useEffect, useRef } from 'preact/hooks';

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
