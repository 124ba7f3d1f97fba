import type { CSSProperties } from 'react';

// Icons drawn as pictures, or as masks filled with the surrounding text colour.
export const MASK_ICONS = new Set([
  'back', 'clone', 'download', 'portals', 'power', 'purge', 'refresh', 'settings', 'skull', 'star', 'terminal',
  'upload-folder', 'upload-image', 'web',
]);

export function iconUrl(name: string): string {
  return MASK_ICONS.has(name) ? `/icons/spaceship/${name}.svg` : `/icons/${name}.svg`;
}

export function Icon({ name, size = 16, className, title }: { name: string; size?: number; className?: string; title?: string }) {
  const url = iconUrl(name);
  if (MASK_ICONS.has(name)) {
    const style: CSSProperties = {
      width: size,
      height: size,
      WebkitMaskImage: `url(${url})`,
      maskImage: `url(${url})`,
    };
    return <span className={`qv-icon mask ${className ?? ''}`.trim()} style={style} title={title} aria-hidden={!title} />;
  }
  return <img className={`qv-icon ${className ?? ''}`.trim()} src={url} width={size} height={size} alt={title ?? ''} title={title} draggable={false} />;
}
