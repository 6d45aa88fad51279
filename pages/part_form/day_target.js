// The part form's Day Target without the DOM: a module that the form and Node's tests import.

// The whole number the Day Target text begins with, read as parseInt reads it: leading blanks
// skipped, an optional sign, then decimal digits or "0x" and hexadecimal digits; anything after
// the digits is ignored; 0 when the text begins with no number. A BigInt keeps long digit runs
// exact, so the decimal text sent by UPDATE is the number typed, not a rounded float.
export function dayTargetNumber(text) {
  const match = /^\s*([+-]?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))/.exec(text);
  if (match === null) {
    return 0n;
  }
  const [, sign, hexDigits, decimalDigits] = match;
  const magnitude = hexDigits !== undefined ? BigInt("0x" + hexDigits) : BigInt(decimalDigits);
  return sign === "-" ? -magnitude : magnitude;
}
