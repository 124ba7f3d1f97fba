import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { startPoll } from '../poll';
import { Icon } from '../ui/Icon';
import { ARM_MS, MACHINE_MS, machineLook } from './rules';

// Starts and stops the development machine; stopping needs a second click within four seconds.
export function DevMachineToggle() {
  const [machine, setMachine] = useState('none');
  const [busy, setBusy] = useState(false);
  const [armed, setArmed] = useState(false);
  const alive = useRef(true);
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const read = () =>
    api.getStats().then(
      (s: { machine?: string } | null) => {
        if (alive.current && s && typeof s.machine === 'string') setMachine(s.machine);
      },
      () => {},
    );

  useEffect(() => {
    alive.current = true;
    const stop = startPoll(read, MACHINE_MS);
    return () => {
      alive.current = false;
      stop();
      if (armTimer.current) clearTimeout(armTimer.current);
    };
  }, []);

  const run = (call: () => Promise<unknown>) => {
    setBusy(true);
    setArmed(false);
    call()
      .catch(() => {})
      .finally(() => {
        if (!alive.current) return;
        setBusy(false);
        void read();
      });
  };

  const click = () => {
    if (busy) return;
    if (machine === 'started') {
      if (!armed) {
        setArmed(true);
        if (armTimer.current) clearTimeout(armTimer.current);
        armTimer.current = setTimeout(() => alive.current && setArmed(false), ARM_MS);
        return;
      }
      run(() => api.machineStop());
      return;
    }
    run(() => api.machineStart());
  };

  const look = machineLook(machine, busy, armed);
  return (
    <button className={look.className} title={look.label} aria-label={look.label} disabled={busy} onClick={click}>
      <Icon name="power" size={18} />
    </button>
  );
}
