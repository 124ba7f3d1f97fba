import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { versionLabel } from './build';
import { FloatLayer } from './roots/FloatLayer';
import { MainWindow } from './roots/MainWindow';
import { ScreenSurface } from './roots/ScreenSurface';
import { describeRoot, selectRoot } from './roots/select';
import './styles/fonts.css';
import './styles/app.css';
import './theme/skin.css';

console.log('Quorvane — ' + versionLabel());

const choice = selectRoot({
  float: window.__float,
  screen: window.__screen,
  search: location.search,
  hash: location.hash,
});
console.log(describeRoot(choice));

const el = document.getElementById('root')!;
el.setAttribute('data-root', choice.kind);
createRoot(el).render(
  <StrictMode>
    {choice.kind === 'float' ? (
      <FloatLayer kind={choice.float} />
    ) : choice.kind === 'screen' ? (
      <ScreenSurface screen={choice.screen} />
    ) : (
      <MainWindow />
    )}
  </StrictMode>,
);
