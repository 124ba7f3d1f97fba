// The body of the session tile: the terminal of its session.
export { Body } from '../console';
