// Music files for the music tile's specs: short quiet tones as WAV files in a Music folder.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A tone as a 16-bit mono WAV file at 8 kHz.
export function wav(freq: number, seconds = 1, amplitude = 3000): Buffer {
  const rate = 8000;
  const n = Math.round(rate * seconds);
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(Math.sin((2 * Math.PI * freq * i) / rate) * amplitude), 44 + i * 2);
  return b;
}

// <home>/Music with two tracks and a sub-folder holding a third; returns the folder.
export function writeMusicFolder(home: string, seconds = 1): string {
  const music = join(home, 'Music');
  mkdirSync(join(music, 'Live'), { recursive: true });
  writeFileSync(join(music, '01 First Light.wav'), wav(440, seconds));
  writeFileSync(join(music, '02 Second Wind.wav'), wav(550, seconds));
  writeFileSync(join(music, 'Live', 'Encore.wav'), wav(660, seconds));
  return music;
}
