// Media made at test time for the files tile's previews.
import type { Page } from '@playwright/test';

// About half a second of 64 x 48 video, recorded by a Chromium page from a canvas (WebM). The
// frames are handed to the recorder one by one, and the recording goes on until the encoder's
// output holds a cluster of frames: on a loaded machine a recording stopped after a fixed time
// can hold the header alone, a clip no player can open.
export async function recordWebm(page: Page): Promise<Buffer> {
  const bytes = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d')!;
    const stream = c.captureStream(0);
    const track = stream.getVideoTracks()[0] as MediaStreamTrack & { requestFrame(): void };
    const rec = new MediaRecorder(stream, { mimeType: 'video/webm' });
    const parts: Blob[] = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const done = new Promise((r) => (rec.onstop = r));
    // A WebM cluster (element 1F 43 B6 75) is written only around encoded frames.
    const hasCluster = async () => {
      const b = new Uint8Array(await new Blob(parts).arrayBuffer());
      for (let k = 0; k + 3 < b.length; k++) if (b[k] === 0x1f && b[k + 1] === 0x43 && b[k + 2] === 0xb6 && b[k + 3] === 0x75) return true;
      return false;
    };
    rec.start(100);
    const end = performance.now() + 30_000;
    for (let i = 0; i < 12 || (!(await hasCluster()) && performance.now() < end); i++) {
      g.fillStyle = i % 2 ? '#c33' : '#33c';
      g.fillRect(0, 0, 64, 48);
      track.requestFrame();
      await new Promise((r) => setTimeout(r, 40));
    }
    rec.stop();
    await done;
    if (!(await hasCluster())) throw new Error('the recorder wrote no frame in 30 s');
    return Array.from(new Uint8Array(await new Blob(parts).arrayBuffer()));
  });
  return Buffer.from(bytes);
}
