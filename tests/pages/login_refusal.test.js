// The login page's words for the station's refusals of a login: a wrong password and a lock keep
// theirs; any failure to check the password at all names the database, never the password.
import test from "node:test";
import assert from "node:assert/strict";
import { INVALID_LOGIN, NO_DATABASE, loginRefusal } from "../../pages/login/login_refusal.js";

test("each refusal of a login gets the words that name its fault", () => {
  const cases = [
    ["a password that matches no user", "Invalid password", INVALID_LOGIN],
    ["a lock after wrong passwords", "Too many wrong passwords: try again in 30 s.", "Too many wrong passwords: try again in 30 s."],
    ["the server away", "Can't connect to server on '127.0.0.1' (111)", NO_DATABASE],
    ["a node that is not synced", "The database node db2:3306 is not synced with the cluster", NO_DATABASE],
    ["a lost link", "Lost connection to server during query", NO_DATABASE],
    ["no settings file", "No database password is set: add password= to the [database] section of /etc/x", NO_DATABASE],
    ["an empty refusal", "", NO_DATABASE],
  ];
  for (const [what, text, expected] of cases) assert.equal(loginRefusal(text), expected, what);
});
