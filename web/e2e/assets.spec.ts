// The shipped sounds, fonts and theme images load in the page.
import { expect, test } from './fixtures';

test('shipped sounds, fonts and theme images load', async ({ openWindow }) => {
  const page = await openWindow('main');
  const problems = await page.evaluate(async () => {
    const bad: string[] = [];
    const ac = new AudioContext();
    const slots: Record<string, number> = { hover: 5, press: 5, type: 5, done: 5, wait: 5, build: 5, update: 5, 'ms-reveal': 1, 'ms-flag': 1, 'ms-boom': 1, 'ms-win': 1 };
    for (const [slot, n] of Object.entries(slots)) {
      for (const take of 'abcde'.slice(0, n)) {
        try {
          const r = await fetch(`/sfx/${slot}-${take}.mp3`);
          const clip = await ac.decodeAudioData(await r.arrayBuffer());
          if (clip.duration <= 0) bad.push(`${slot}-${take}: empty`);
        } catch (e) {
          bad.push(`${slot}-${take}: ${e}`);
        }
      }
    }
    for (const font of ['400 16px Orbitron', '900 16px Orbitron', '400 16px Rajdhani', '600 16px Rajdhani']) {
      const faces = await document.fonts.load(font);
      if (!faces.length) bad.push(`font ${font}`);
    }
    const files = ['carbon.png', 'hull-tile.png', 'input.png', 'modal.png', 'panel.png', 'panel-sunken.png',
      'corner-tl.png', 'corner-tr.png', 'corner-bl.png', 'corner-br.png', 'space.jpg'];
    for (const theme of ['spaceship', 'sith', 'solar', 'nebula', 'ion', 'viridian']) {
      for (const f of files) {
        const ok = await new Promise<boolean>((res) => {
          const img = new Image();
          img.onload = () => res(img.naturalWidth > 0);
          img.onerror = () => res(false);
          img.src = `/themes/${theme}/${f}`;
        });
        if (!ok) bad.push(`/themes/${theme}/${f}`);
      }
    }
    return bad;
  });
  expect(problems).toEqual([]);
});
