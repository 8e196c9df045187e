import type { JSX } from 'preact';
import { open_url } from './commands';
import { CARD_STAGGER_MS } from './constants';
import { name_head } from './format';
import type { ResellerEntry } from './types';

const SHOWN_PAYMENTS = 3;

export interface ResellersSheetProps {
  resellers: ResellerEntry[];
  exiting: boolean;
  accent: string;
  onCloseResellers: () => void;
}

export function ResellersSheet({ resellers, exiting, accent, onCloseResellers }: ResellersSheetProps) {
  const style = { '--pa': accent } as JSX.CSSProperties;
  return (
    <aside
      class={`sheet ${exiting ? 'animate-sheet-out exiting' : 'animate-sheet-in'}`}
      aria-label="Resellers"
      style={style}
    >
      <span class="sheet-edge" aria-hidden="true" />
      <div class="sheet-header">
        <span class="sheet-title">Resellers</span>
        <button
          type="button"
          class="sheet-close focus-ring"
          aria-label="Close resellers"
          onClick={onCloseResellers}
        >
          ✕
        </button>
      </div>
      <div class="sheet-divider" />
      <div class="sheet-list">
        {resellers.map((reseller, i) => (
          <ResellerCard key={i} reseller={reseller} position={i} />
        ))}
      </div>
    </aside>
  );
}

function ResellerCard({ reseller, position }: { reseller: ResellerEntry; position: number }) {
  const payments = reseller.payments;
  const beyond = payments.slice(SHOWN_PAYMENTS);
  return (
    <button
      type="button"
      class="reseller-card focus-ring animate-row-in"
      style={{ animationDelay: `${position * CARD_STAGGER_MS}ms` }}
      title={payments.length > 0 ? payments.join(' · ') : undefined}
      onClick={() => open_url(reseller.url)}
    >
      <span class="card-gloss" aria-hidden="true" />
      <span class="card-row">
        {/* The box is never narrower than the name's head, so the chips wrap before the name vanishes. */}
        <span class="card-name-box" data-head={name_head(reseller.name)}>
          <span class="card-name">{reseller.name}</span>
        </span>
        {payments.length > 0 && (
          <span class="card-chips">
            {payments.slice(0, SHOWN_PAYMENTS).map((payment, i) => (
              <span key={i} class="pay-chip">
                {payment}
              </span>
            ))}
            {beyond.length > 0 && (
              <span class="pay-chip" title={beyond.join(', ')}>
                +{beyond.length}
              </span>
            )}
          </span>
        )}
      </span>
    </button>
  );
}
