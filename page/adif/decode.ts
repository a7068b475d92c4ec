// The text of a chosen ADIF file. Most loggers write UTF-8, but older Windows
// programs write the system's ANSI code page (Windows-1252 for Spanish and
// most Western European systems) and a few write UTF-16 with a byte-order
// mark. Read as UTF-8, such a file's accented names ("Muñoz") became
// replacement characters, stored in the cloud that way. So: a UTF-16
// byte-order mark decides UTF-16; otherwise valid UTF-8 is UTF-8 (its own mark
// dropped); anything else is read as Windows-1252, where every byte is a
// character.

function decoded(bytes: Uint8Array, label: string, fatal = false): string {
  return new TextDecoder(label, { fatal }).decode(bytes);
}

export function decodeAdifFile(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return decoded(bytes, 'utf-16le');
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return decoded(bytes, 'utf-16be');
  try {
    return decoded(bytes, 'utf-8', true);
  } catch {
    return decoded(bytes, 'windows-1252');
  }
}
