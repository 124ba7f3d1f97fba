// Themes: the colour theme, chosen from a list or by its swatch; it applies at once.
import { useState, type CSSProperties } from 'react';
import { THEMES, applyTheme, findTheme, storedTheme, themeLabel, type Theme } from '../theme/themes';

function swatchStyle(t: Theme): CSSProperties {
  return { background: t.vars['--panel'], color: t.vars['--text'] };
}

function stripeStyle(t: Theme): CSSProperties {
  return { backgroundImage: `linear-gradient(135deg, ${t.vars['--accent']}, ${t.vars['--accent-2']})` };
}

export function ThemesTab() {
  const [current, setCurrent] = useState(() => findTheme(storedTheme()).id);
  const choose = (id: string) => setCurrent(applyTheme(id));
  return (
    <div className="set-tab set-themes">
      <label className="set-field">
        Color theme
        <select value={current} onChange={(e) => choose(e.target.value)}>
          {THEMES.map((t) => (
            <option key={t.id} value={t.id}>
              {themeLabel(t)}
            </option>
          ))}
        </select>
      </label>
      <p className="muted small">Or click a swatch</p>
      <div className="set-swatches">
        {THEMES.map((t) => (
          <button
            key={t.id}
            className={'theme-swatch' + (t.id === current ? ' active' : '')}
            style={swatchStyle(t)}
            aria-pressed={t.id === current}
            onClick={() => choose(t.id)}
          >
            <span className="theme-swatch-stripe" style={stripeStyle(t)} />
            <span className="theme-swatch-name">{t.name}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
