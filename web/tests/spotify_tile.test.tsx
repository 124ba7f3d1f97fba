// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SpotifyTab } from '../src/settings/SpotifyTab';
import { SpotifyTile } from '../src/tiles/spotify/SpotifyTile';
import { installBridge, type FakeBridge } from './bridge';
import { freshStorage } from './helpers';

// Lets the tile's pending promises and effects run.
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

function tile() {
  return render(<SpotifyTile target="" onControls={() => {}} onStatus={() => {}} />);
}

async function signIn(view: ReturnType<typeof tile>) {
  await settle();
  const button = within(view.container).getByText('Sign in to Spotify');
  fireEvent.click(button);
  await settle();
}

describe('the Spotify tile\'s sign-in', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    freshStorage();
    bridge = installBridge({
      spotify_status: { configured: true, logged_in: false },
      spotify_login_start: { authorize_url: 'http://127.0.0.1/authorize' },
      spotify_login_poll: null,
      spotify_login_cancel: null,
    });
  });
  afterEach(() => cleanup());

  it('is cancelled when the tile goes away while it waits, and not otherwise', async () => {
    const quiet = tile();
    await settle();
    quiet.unmount();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(0);

    const view = tile();
    await signIn(view);
    expect(bridge.callsOf('spotify_login_start')).toHaveLength(1);
    view.unmount();
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(1);
  });

  it('leaves a newer sign-in of another tile alone', async () => {
    const first = tile();
    const second = tile();
    await signIn(first);
    await signIn(second); // takes over from the first
    first.unmount();
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(0);
    second.unmount();
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(1);
  });

  it('goes with a tile that went while the sign-in was starting', async () => {
    let started!: (v: unknown) => void;
    bridge.answers.set('spotify_login_start', () => new Promise((r) => (started = r)));
    const view = tile();
    await signIn(view);
    view.unmount();
    started({ authorize_url: 'http://127.0.0.1/authorize' });
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(1);
  });

  it('leaves Settings\' newer sign-in alone, and Settings leaves a tile\'s newer one alone', async () => {
    bridge.answers.set('spotify_status', { configured: true, logged_in: false });
    const view = tile();
    await signIn(view);
    const settings = render(<SpotifyTab />);
    await settle();
    fireEvent.click(within(settings.container).getByText('Sign in to Spotify'));
    await settle();
    expect(bridge.callsOf('spotify_login_start')).toHaveLength(2);
    view.unmount(); // Settings' sign-in took over: the tile's going cancels nothing
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(0);

    const later = tile();
    await signIn(later); // now the tile's is the newest
    settings.unmount();
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(0);
    later.unmount();
    await settle();
    expect(bridge.callsOf('spotify_login_cancel')).toHaveLength(1);
  });
});
