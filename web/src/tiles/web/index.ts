// The body of the web tile: a browser tile over the record's address.
export { Body } from './Body';
