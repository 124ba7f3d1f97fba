import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { followAccount } from './account';
import { versionLabel } from './build';
import { MainWindow } from './roots/MainWindow';
import { describeRoot, selectRoot } from './roots/select';
import './styles/fonts.css';
import './styles/app.css';
import './theme/skin.css';

// A screen window's surface draws every kind of tile, terminals among them: it comes as a part
// of its own, so that the main window's first frame waits for none of that code.
const ScreenSurface = lazy(() => import('./roots/ScreenSurface').then((m) => ({ default: m.ScreenSurface })));
// A float layer's menus and panels likewise: the main window never draws them.
const FloatLayer = lazy(() => import('./roots/FloatLayer').then((m) => ({ default: m.FloatLayer })));

console.log('Quorvane — ' + versionLabel());

const choice = selectRoot({
  float: window.__float,
  screen: window.__screen,
  search: location.search,
  hash: location.hash,
});
console.log(describeRoot(choice));

// Every window's page belongs to the account it was loaded under, and starts afresh at a change.
followAccount();

const el = document.getElementById('root')!;
el.setAttribute('data-root', choice.kind);
createRoot(el).render(
  <StrictMode>
    {choice.kind === 'float' ? (
      <Suspense fallback={null}>
        <FloatLayer kind={choice.float} />
      </Suspense>
    ) : choice.kind === 'screen' ? (
      <Suspense fallback={null}>
        <ScreenSurface screen={choice.screen} />
      </Suspense>
    ) : (
      <MainWindow />
    )}
  </StrictMode>,
);
