// The cryptographic random source under its older place, for the ADIF import
// (page/adif/ is being reworked; it moves to ../platform with that work).
export { randomBytes } from '../platform';
