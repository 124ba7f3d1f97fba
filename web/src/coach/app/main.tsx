import { createRoot } from 'react-dom/client';
import { CoachApp } from './CoachApp';
import '../../styles/fonts.css';
import './klyme.css';

// No StrictMode here: the page opens one transport and starts its coach exactly once.
createRoot(document.getElementById('klyme-root')!).render(<CoachApp />);
