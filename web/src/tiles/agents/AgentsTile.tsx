// The person's agents: a list with Open and Edit, and an editor for name, system prompt and model.
import { useEffect, useState } from 'react';
import { findAgent, KLYME_ID, klymePersona, loadAgents, newAgentId, promptPreview, updateAgents, watchAgents, type Agent, type AgentChange } from './agents';
import './agents.css';

export interface AgentsTileProps {
  onOpen(agent: Agent): void;
  onCount(n: number): void;
}

export function AgentsTile({ onOpen, onCount }: AgentsTileProps) {
  const [agents, setAgents] = useState<Agent[]>(() => loadAgents());
  const [persona, setPersona] = useState('');
  const [editing, setEditing] = useState<Agent | null>(null);
  // The editor holds an agent made with "+ New" (not in the list until it is saved).
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    let alive = true;
    void klymePersona().then((p) => alive && setPersona(p));
    return () => {
      alive = false;
    };
  }, []);

  // Another tile or window saved the list: show it as it is now.
  useEffect(() => watchAgents(() => setAgents(loadAgents())), []);

  useEffect(() => {
    onCount(agents.length);
  }, [agents.length]);

  const store = (c: AgentChange) => setAgents(updateAgents(c));

  if (editing) {
    const isCoach = editing.id === KLYME_ID;
    const isNew = creating;
    const set = (patch: Partial<Agent>) => setEditing({ ...editing, ...patch });
    return (
      <div className="agents-tile agents-editor">
        <div className="agents-bar">
          <button className="ghost" onClick={() => setEditing(null)}>
            ← Agents
          </button>
          <span className="agents-title">{editing.name.trim() || 'New agent'}</span>
        </div>
        <label className="agents-field">
          <span>Name</span>
          <input value={editing.name} placeholder="What you call it, and what you say to it" onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="agents-field grow">
          <span>System prompt</span>
          <textarea
            value={editing.prompt}
            placeholder={
              isCoach
                ? 'Klyme’s own persona — replace it to make the coach yours'
                : 'Who it is, how it speaks. Everything it says is read aloud, so ask for short spoken answers.'
            }
            onChange={(e) => set({ prompt: e.target.value })}
          />
        </label>
        <label className="agents-field">
          <span>Model</span>
          <input value={editing.model ?? ''} placeholder="Claude Code’s default" onChange={(e) => set({ model: e.target.value })} />
        </label>
        <p className="muted small">Saving changes what the next tile of this agent starts with. One already open keeps the persona it was opened with.</p>
        <div className="agents-buttons">
          <button
            disabled={!editing.name.trim()}
            onClick={() => {
              const model = (editing.model ?? '').trim();
              const saved: Agent = { id: editing.id, name: editing.name.trim(), prompt: editing.prompt.trim() };
              if (model) saved.model = model;
              if (isCoach) saved.builtin = true;
              store({ kind: 'save', agent: saved, isNew });
              setEditing(null);
            }}
          >
            Save
          </button>
          {isCoach && editing.prompt ? (
            <button className="ghost" title="Go back to the persona that ships with the app" onClick={() => set({ prompt: '' })}>
              Reset to shipped persona
            </button>
          ) : null}
          {!isCoach ? (
            <button
              className="ghost danger"
              onClick={() => {
                if (!isNew) store({ kind: 'delete', id: editing.id });
                setEditing(null);
              }}
            >
              Delete
            </button>
          ) : null}
        </div>
      </div>
    );
  }

  return (
    <div className="agents-tile">
      <div className="agents-bar">
        <span className="agents-title">Agents</span>
        <button
          onClick={() => {
            setCreating(true);
            setEditing({ id: newAgentId(agents), name: '', prompt: '' });
          }}
        >
          + New
        </button>
      </div>
      <ul className="agents-list">
        {agents.map((a) => {
          const text = a.builtin && !a.prompt.trim() ? promptPreview(persona) : promptPreview(a.prompt);
          return (
            <li key={a.id} className="agents-row">
              <div className="agents-row-head">
                <span className="agents-name">{a.name}</span>
                {a.builtin ? <span className="agents-badge">built in</span> : null}
              </div>
              <div className="agents-prompt muted">{text || 'No prompt yet'}</div>
              <div className="agents-buttons">
                <button onClick={() => onOpen(findAgent(agents, a.id))}>Open</button>
                <button
                  className="ghost"
                  onClick={() => {
                    setCreating(false);
                    setEditing({ ...a });
                  }}
                >
                  Edit
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
