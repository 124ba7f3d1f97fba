// The build record compiled into the page, and the version label made from it.
export interface BuildRecord {
  version: string;
  commit: string;
  dirty: boolean;
  builtAt: string | null;
}

declare const __QV_BUILD__: { version: string; commit: string; dirty: boolean; builtAt: string } | undefined;

export const DEV_BUILD: BuildRecord = { version: 'dev', commit: 'unknown', dirty: false, builtAt: null };

export const BUILD: BuildRecord =
  typeof __QV_BUILD__ !== 'undefined' && __QV_BUILD__
    ? {
        version: __QV_BUILD__.version || 'dev',
        commit: __QV_BUILD__.commit || 'unknown',
        dirty: !!__QV_BUILD__.dirty,
        builtAt: __QV_BUILD__.builtAt || null,
      }
    : DEV_BUILD;

export function versionLabel(b: BuildRecord = BUILD): string {
  const parts = ['UI ' + b.version];
  if (b.commit !== 'unknown') parts.push(b.commit + (b.dirty ? '+dirty' : ''));
  if (b.builtAt) parts.push('built ' + b.builtAt);
  return parts.join(' · ');
}
