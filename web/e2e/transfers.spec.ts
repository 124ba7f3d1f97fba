// Project files, asset uploads and backups through the test bridge, against the fake platform.
// Dialog answers are scripted; files land in the application's own temporary folder.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';

test('project files are listed and downloaded, and an asset is uploaded', async ({ openWindow, signIn, invoke, fake, app }) => {
  const main = await openWindow('main');
  await signIn(main);
  const listing = { entries: [{ name: 'docs', dir: true }, { name: 'readme.md', size: 5 }] };
  await fake.route({ method: 'GET', path: '/api/projects/demo/files', body: listing });
  expect(await invoke(main, 'list_files', { project: 'demo' })).toEqual(listing);

  await fake.route({ method: 'GET', path: '/api/projects/demo/files/docs/read%20me.md', body: 'hello', contentType: 'text/markdown' });
  const saved = join(app.dir, 'read me.md');
  app.answerDialogs([saved]);
  expect(await invoke(main, 'download_file', { project: 'demo', filename: 'docs/read me.md' })).toBe(true);
  expect(readFileSync(saved, 'utf8')).toBe('hello');

  // A closed dialog answers false and sends nothing.
  app.answerDialogs([null]);
  expect(await invoke(main, 'download_files_zip', { project: 'demo', path: '' })).toBe(false);

  const image = join(app.dir, 'logo.png');
  writeFileSync(image, 'not really a png');
  app.answerDialogs([[image]]);
  // The fake platform parses the multipart body and names every part it saved.
  expect(await invoke(main, 'upload_assets', { project: 'demo' })).toEqual({
    saved: [{ filename: 'logo.png', size: 16 }],
    rejected: [],
    filenames: ['logo.png'],
  });
});

test('a backup is made, downloaded with progress and restored', async ({ openWindow, signIn, invoke, fake, app }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.route({ method: 'GET', path: '/api/backup/preflight', body: { ready: true, bytes: 3145738 } });
  expect(await invoke(main, 'backup_preflight')).toEqual({ ready: true, bytes: 3145738 });

  const archive = 'q'.repeat(3 * 1024 * 1024 + 10);
  await fake.route({ method: 'GET', path: '/api/backup/stream', body: archive, contentType: 'application/gzip' });
  await main.evaluate(() => {
    const w = window as any;
    w.__backupProgress = [];
    w.__QV__.listen('backup-progress', (e: any) => w.__backupProgress.push(e.payload));
  });
  const target = join(app.dir, 'quorvane-backup-20260101000000.tar.gz');
  app.answerDialogs([target]);
  expect(await invoke(main, 'backup_download', { force: true, filename: 'quorvane-backup-20260101000000.tar.gz' })).toBe(target);
  expect(readFileSync(target, 'utf8')).toBe(archive);
  const progress = await main.evaluate(() => (window as any).__backupProgress);
  expect(progress.length).toBe(3);
  expect(progress[0]).toMatchObject({ phase: 'download', total: archive.length });
  expect(progress[2]).toEqual({ phase: 'download', received: archive.length, total: archive.length });
  const requests = await fake.requests();
  expect(requests.some((r) => r.path === '/api/backup/stream' && r.query === 'force=1')).toBe(true);

  await fake.route({ method: 'POST', path: '/api/backup/restore', body: { restored: true } });
  app.answerDialogs([target]);
  expect(await invoke(main, 'backup_restore')).toEqual({ restored: true });
  const restore = (await fake.requests()).find((r) => r.path === '/api/backup/restore') as any;
  expect(restore.query).toBe('confirm=RESTORE');
  expect(restore.headers['content-type']).toBe('application/gzip');
  expect(restore.headers['content-length']).toBe(String(archive.length));
  expect(restore.body.length).toBe(archive.length);
});
