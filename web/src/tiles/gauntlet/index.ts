// The body of the gauntlet tile: the terminal of its session.
export { Body } from '../console';
