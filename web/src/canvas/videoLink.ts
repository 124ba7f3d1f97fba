// Reads a YouTube video link (or a bare video id) as the canvas accepts one: the video id and an
// optional start time in seconds, or null for anything else.
const ID = /^[A-Za-z0-9_-]{11}$/;

function seconds(v: string | null): number | undefined {
  if (!v) return undefined;
  if (/^\d+$/.test(v)) return Number(v);
  const m = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/.exec(v);
  if (!m || (!m[1] && !m[2] && !m[3])) return undefined;
  return Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3] ?? 0);
}

export function readVideoLink(text: string): { video: string; start?: number } | null {
  const t = text.trim();
  if (ID.test(t)) return { video: t };
  let u: URL;
  try {
    u = new URL(/^[a-z][a-z0-9+.-]*:/i.test(t) ? t : 'https://' + t);
  } catch {
    return null;
  }
  const host = u.hostname.toLowerCase().replace(/^(www\.|m\.)/, '');
  const parts = u.pathname.split('/').filter(Boolean);
  let id: string | null = null;
  if (host === 'youtu.be') id = parts[0] ?? null;
  else if (host === 'youtube.com' || host.endsWith('.youtube.com') || host === 'youtube-nocookie.com') {
    if (parts[0] === 'watch') id = u.searchParams.get('v');
    else if (['embed', 'shorts', 'live', 'v'].includes(parts[0] ?? '')) id = parts[1] ?? null;
  }
  if (!id || !ID.test(id)) return null;
  const start = seconds(u.searchParams.get('start') ?? u.searchParams.get('t')) ?? seconds(/^#t=(.*)$/.exec(u.hash)?.[1] ?? null);
  return start === undefined ? { video: id } : { video: id, start };
}
