import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { TOOLTIP_DELAY_MS } from './constants';

interface Tip {
  text: string;
  x: number;
  y: number;
}

// Space kept between the tooltip and the window's edges, and from the pointer down to the tooltip.
const EDGE = 8;
const BELOW_POINTER = 20;

export interface TileTooltip {
  // The grid's pointer handlers.
  on_pointer_move(e: PointerEvent): void;
  on_pointer_down(): void;
  on_pointer_leave(): void;
  hide(): void;
  tip: Tip | null;
}

// The tiles' tooltip, drawn by the page rather than left to the engine: the engine's own stays up over a
// panel that opens under a resting pointer, while this one goes the moment the panel opens. Like the
// engine's, it shows once the pointer rests on a tile and then stays put; a press or a key hides it.
export function useTileTooltip(text_of: (tile: HTMLElement) => string | null): TileTooltip {
  const [tip, set_tip] = useState<Tip | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const over = useRef<HTMLElement | null>(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const hide = () => {
    clearTimeout(timer.current);
    set_tip(null);
  };

  return {
    tip,
    hide,
    on_pointer_move(e) {
      if (e.pointerType !== 'mouse') return;
      const tile = (e.target as Element).closest<HTMLElement>('.tile');
      if (tile !== over.current) {
        over.current = tile;
        hide();
      } else if (tip) {
        return;
      }
      const text = tile ? text_of(tile) : null;
      if (!text) return;
      clearTimeout(timer.current);
      const [x, y] = [e.clientX, e.clientY];
      timer.current = setTimeout(() => set_tip({ text, x, y }), TOOLTIP_DELAY_MS);
    },
    on_pointer_down: hide,
    on_pointer_leave() {
      over.current = null;
      hide();
    },
  };
}

// Below the pointer, or above it near the window's bottom; always inside the window. It only repeats the
// tile's name, which the tile itself already gives to assistive technology.
export function TooltipBox({ tip }: { tip: Tip }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const e = box.current!;
    const { width, height } = e.getBoundingClientRect();
    const below = tip.y + BELOW_POINTER;
    const top = below + height <= innerHeight - EDGE ? below : tip.y - EDGE - height;
    e.style.left = `${Math.max(EDGE, Math.min(tip.x, innerWidth - EDGE - width))}px`;
    e.style.top = `${Math.max(EDGE, top)}px`;
  }, [tip]);
  return (
    <div class="tooltip" ref={box} aria-hidden="true">
      {tip.text}
    </div>
  );
}
