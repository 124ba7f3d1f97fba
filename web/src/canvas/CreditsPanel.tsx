import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { failureText } from '../ui/listRead';
import { modalOpen } from '../ui/Modal';
import { ageOf, band, detailLine, figure, needsLoad, ratio, readCredits, type CreditsAnswer } from './credits';

export interface CreditsPin {
  open: boolean | 'toggle';
  key: number;
}

// API credit balances per provider, as the platform reports them.
export function CreditsPanel({ pin, now }: { pin: CreditsPin | null; now: () => number }) {
  const [open, setOpen] = useState(false);
  const [answer, setAnswer] = useState<CreditsAnswer | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const applied = useRef<number | null>(null);
  const alive = useRef(true);
  const loadingRef = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = (fresh: boolean) => {
    if (loadingRef.current) return;
    loadingRef.current = true;
    setLoading(true);
    api.credits(fresh).then(
      (raw: unknown) => {
        loadingRef.current = false;
        if (!alive.current) return;
        setAnswer(readCredits(raw, now()));
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        loadingRef.current = false;
        if (!alive.current) return;
        setError(failureText(errorText(e)));
        setLoading(false);
      },
    );
  };

  useEffect(() => {
    if (!pin || applied.current === pin.key) return;
    applied.current = pin.key;
    const next = pin.open === 'toggle' ? !open : pin.open;
    setOpen(next);
    if (next && needsLoad(answer, loadingRef.current, now())) load(false);
  }, [pin]);

  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !modalOpen(e)) setOpen(false);
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, [open]);

  if (!open) return null;
  return (
    <section className="credits-panel" role="region" aria-label="API credit balances">
      <div className="cred-head">
        <span>Credits</span>
        <button className="ghost" title="Ask every provider again, now" aria-label="Refresh balances" disabled={loading} onClick={() => load(true)}>
          {loading ? '…' : '↻'}
        </button>
      </div>
      {answer ? (
        answer.providers.map((p) => {
          const r = ratio(p);
          const hasBalance = !!p.balance && typeof p.balance === 'object';
          return (
            <div key={p.id} className={`cred-row cred-${p.state} cred-band-${band(r)}`}>
              <div className="cred-top">
                <span className="cred-label">{p.label ?? p.id}</span>
                {p.keyLive === false ? <span className="cred-refused" title={`${p.keyName ?? ''} was refused`}>key refused</span> : null}
                <span className="cred-figure">{figure(p)}</span>
              </div>
              {r !== null ? (
                <div className="cred-bar" role="meter" aria-label={Math.round(r * 100) + '% of the allowance left'}>
                  <div className="cred-fill" style={{ width: Math.max(1, r * 100) + '%' }} />
                </div>
              ) : null}
              <div className="cred-line muted small">{detailLine(p)}</div>
              {!hasBalance && p.remedy ? <div className="cred-remedy small">{p.remedy}</div> : null}
            </div>
          );
        })
      ) : null}
      <div className="cred-foot muted small">
        {answer
          ? 'checked ' + ageOf(answer.at, now()) + (error ? ' · last refresh failed' : '')
          : error
            ? 'Could not read balances — ' + error
            : 'Asking the providers…'}
      </div>
    </section>
  );
}
