// Sound settings that did not reach the account, said where the person is (not only inside
// Settings → Sounds, which may be closed), for as long as it lasts.
import { useEffect, useState } from 'react';
import { sounds } from '../sound';
import { saveText } from '../sound/saveText';

export function SoundSaveNotice() {
  const [, redraw] = useState(0);
  useEffect(() => sounds.watchSaving(() => redraw((n) => n + 1)), []);
  const text = saveText(sounds.saveError, sounds.saveRefused);
  if (!text) return null;
  return (
    <div className="sound-save-notice" role="alert">
      {text}
    </div>
  );
}
