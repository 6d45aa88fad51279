// What the login page says when the station refuses a login.

export const INVALID_LOGIN = "Invalid username or password";
const LOCKED_OUT = "Too many wrong passwords";
// The station's answer to a password that matches no user. Any other refusal of the login means
// that no password could be checked at all (the database is away): saying "invalid" then would
// send the operator after the wrong fault.
const WRONG_PASSWORD = "Invalid password";
export const NO_DATABASE = "The station cannot reach its database, so no password can be checked. Call a technician.";

// After too many wrong passwords the station says how long to wait.
export function loginRefusal(text) {
  if (text.startsWith(LOCKED_OUT)) return text;
  return text === WRONG_PASSWORD ? INVALID_LOGIN : NO_DATABASE;
}
