// The machine's meters: CPU, memory and disk with their recent history, the loads and the heaviest
// processes, read every eight seconds.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { startPoll } from '../../poll';
import {
  ageText, graphPoints, heat, NOT_A_READING, percent, pushHistory, READ_EVERY_MS, readReading, sizeText, STALE_AFTER_MS, uptimeText,
  type Reading,
} from './rules';
import './diagnostics.css';

interface History {
  cpu: number[];
  mem: number[];
  disk: number[];
}

function Meter({ name, line, value, history }: { name: string; line: string; value: number | null; history: number[] }) {
  const h = heat(value);
  return (
    <div className={'diag-meter ' + h}>
      <div className="diag-meter-head">
        <span className="diag-meter-name">{name}</span>
        <span className="diag-meter-pct">{value === null ? '—' : Math.round(value) + '%'}</span>
      </div>
      <div className="diag-meter-line muted small">{line}</div>
      <div className="diag-bar">
        <div className="diag-bar-fill" style={{ width: (value ?? 0) + '%' }} />
      </div>
      <svg className="diag-graph" viewBox="0 0 100 30" preserveAspectRatio="none">
        {[7.5, 15, 22.5].map((y) => (
          <line key={y} x1="0" x2="100" y1={y} y2={y} className="diag-rule" />
        ))}
        <polyline points={graphPoints(history)} className="diag-line" />
      </svg>
    </div>
  );
}

export function DiagnosticsTile() {
  const [reading, setReading] = useState<Reading | null>(null);
  const [readAt, setReadAt] = useState<number | null>(null);
  const [failed, setFailed] = useState('');
  const [history, setHistory] = useState<History>({ cpu: [], mem: [], disk: [] });
  const [now, setNow] = useState(() => Date.now());
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const read = () =>
      api.hostStats().then(
        (v: unknown) => {
          if (!alive.current) return;
          const r = readReading(v);
          if (!r) {
            setFailed(NOT_A_READING);
            return;
          }
          setReading(r);
          setReadAt(Date.now());
          setFailed('');
          setHistory((h) => ({
            cpu: pushHistory(h.cpu, r.cpu.busy),
            mem: pushHistory(h.mem, percent(r.memory.used, r.memory.total)),
            disk: r.disk ? pushHistory(h.disk, percent(r.disk.used, r.disk.total)) : h.disk,
          }));
        },
        (e: unknown) => alive.current && setFailed(errorText(e)),
      );
    const stop = startPoll(read, READ_EVERY_MS);
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => {
      alive.current = false;
      stop();
      clearInterval(tick);
    };
  }, []);

  if (!reading) {
    return (
      <div className="diag-tile">
        <div className={failed ? 'diag-error' : 'muted'}>{failed || 'reading the machine…'}</div>
      </div>
    );
  }
  const age = readAt === null ? null : now - readAt;
  const stale = !!failed && (age === null || age > STALE_AFTER_MS);
  const memPct = percent(reading.memory.used, reading.memory.total);
  const diskPct = reading.disk ? percent(reading.disk.used, reading.disk.total) : null;
  const top = reading.processes.slice(0, 8);
  const biggest = Math.max(1, ...top.map((p) => p.rss));

  return (
    <div className={'diag-tile' + (stale ? ' stale' : '')}>
      <div className="diag-head">
        <span className="diag-host">{reading.hostname}</span>
        <span className="muted small">{'up ' + uptimeText(reading.uptime)}</span>
        <span className={'diag-age small' + (stale ? ' diag-error' : ' muted')}>{stale ? 'unreachable · ' + ageText(age) : ageText(age)}</span>
      </div>
      <div className="diag-meters">
        <Meter name="CPU" line={`${reading.cpu.cores} cores · load ${(reading.cpu.load[0] ?? 0).toFixed(2)}`} value={reading.cpu.busy} history={history.cpu} />
        <Meter
          name="Memory"
          line={`${sizeText(reading.memory.used)} of ${sizeText(reading.memory.total)} · ${sizeText(reading.memory.available)} free`}
          value={memPct}
          history={history.mem}
        />
        <Meter
          name="Disk"
          line={reading.disk ? `${sizeText(reading.disk.used)} of ${sizeText(reading.disk.total)} · ${sizeText(reading.disk.free)} free` : '—'}
          value={diskPct}
          history={history.disk}
        />
      </div>
      <div className="diag-loads">
        {['1m', '5m', '15m'].map((label, i) => {
          const l = reading.cpu.load[i] ?? 0;
          return (
            <span key={label} className={'diag-load ' + heat((l / Math.max(1, reading.cpu.cores)) * 100)}>
              <span className="muted small">{label}</span> {l.toFixed(2)}
            </span>
          );
        })}
      </div>
      <div className="diag-procs">
        <div className="diag-procs-head">
          <span>Top processes</span> <span className="muted small">by memory</span>
        </div>
        {top.map((p) => (
          <div key={p.pid + ':' + p.name} className="diag-proc">
            <span className="diag-proc-name">{p.name}</span>
            <span className="muted small">{p.pid}</span>
            <span className="diag-proc-mem">{sizeText(p.rss)}</span>
            <div className="diag-proc-bar" style={{ width: (p.rss / biggest) * 100 + '%' }} />
          </div>
        ))}
      </div>
    </div>
  );
}
