import { Fragment, type ReactNode } from 'react';
import { api } from '../../api';
import { isOpenableLink, parseMarkdown, type Block, type Inline } from '../../canvas/markdown';
import type { TileBodyProps } from '../types';

// A note drawn from its Markdown as React elements: no text of the note is ever read as HTML.
// Links open outside the application only for http(s) and mailto targets.
export function Markdown({ text }: { text: string }) {
  return <div className="md">{blocks(parseMarkdown(text))}</div>;
}

function inlines(list: Inline[]): ReactNode[] {
  return list.map((n, i) => {
    switch (n.t) {
      case 'text':
        return <Fragment key={i}>{n.s}</Fragment>;
      case 'code':
        return <code key={i}>{n.s}</code>;
      case 'b':
        return <strong key={i}>{inlines(n.c)}</strong>;
      case 'i':
        return <em key={i}>{inlines(n.c)}</em>;
      case 'link':
        if (!isOpenableLink(n.href)) {
          return (
            <span key={i} className="md-link-off" title={n.href}>
              {inlines(n.c)}
            </span>
          );
        }
        return (
          <a
            key={i}
            href={n.href}
            title={n.href}
            onClick={(e) => {
              e.preventDefault();
              api.openExternal(n.href.trim()).catch(() => {});
            }}
          >
            {inlines(n.c)}
          </a>
        );
    }
  });
}

function blocks(list: Block[]): ReactNode[] {
  return list.map((b, i) => {
    switch (b.t) {
      case 'code':
        return (
          <pre key={i}>
            <code>{b.text}</code>
          </pre>
        );
      case 'h': {
        const H = `h${b.level}` as 'h1';
        return <H key={i}>{inlines(b.c)}</H>;
      }
      case 'hr':
        return <hr key={i} />;
      case 'table':
        return (
          <table key={i}>
            <thead>
              <tr>
                {b.head.map((c, k) => (
                  <th key={k} style={{ textAlign: b.align[k] ?? undefined }}>
                    {inlines(c)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((r, j) => (
                <tr key={j}>
                  {r.map((c, k) => (
                    <td key={k} style={{ textAlign: b.align[k] ?? undefined }}>
                      {inlines(c)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        );
      case 'quote':
        return <blockquote key={i}>{blocks(b.c)}</blockquote>;
      case 'list': {
        const items = b.items.map((it, k) => <li key={k}>{blocks(it)}</li>);
        return b.ordered ? (
          <ol key={i} start={b.start}>
            {items}
          </ol>
        ) : (
          <ul key={i}>{items}</ul>
        );
      }
      case 'p':
        return <p key={i}>{inlines(b.c)}</p>;
    }
  });
}

export function NoteView({ tile }: TileBodyProps) {
  return (
    <div className="note-view">
      <Markdown text={tile.item?.text ?? ''} />
    </div>
  );
}
