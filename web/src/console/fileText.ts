// Text files from outside (Bibles, songs) in whatever encoding they were
// saved in.

// The encoding a file from outside names for itself: its byte-order mark,
// the 16-bit shape of "<?", or the XML declaration's encoding. Files that
// name nothing are UTF-8 when they read as UTF-8, else windows-1252 (older
// Bible and song files were often saved that way without saying so).
export function detectEncoding(bytes: Uint8Array): string | null {
  const [a, b, c, d] = bytes;
  if (a === 0xef && b === 0xbb && c === 0xbf) return "utf-8";
  if (a === 0xff && b === 0xfe) return "utf-16le";
  if (a === 0xfe && b === 0xff) return "utf-16be";
  if (a === 0x3c && b === 0x00 && c === 0x3f && d === 0x00) return "utf-16le";
  if (a === 0x00 && b === 0x3c && c === 0x00 && d === 0x3f) return "utf-16be";
  // The declaration is ASCII in every encoding it may name here.
  const head = String.fromCharCode(...bytes.subarray(0, Math.min(bytes.length, 512)));
  const decl = /^\s*<\?xml\b[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["']/.exec(head);
  const named = decl ? decl[1].toLowerCase() : null;
  // A declaration readable as single bytes is not in a 16-bit encoding,
  // whatever it says (programs that write UTF-8 have been seen to say UTF-16).
  return named !== null && /^(?:utf-?16|ucs-?2)/.test(named) ? null : named;
}

function decoderFor(label: string): TextDecoder | null {
  try {
    return new TextDecoder(label);
  } catch {
    return null;
  }
}

// The file's text, decoded by the encoding it names. A byte-order mark is
// not part of the text.
export function decodeFileBytes(bytes: Uint8Array): string {
  const named = detectEncoding(bytes);
  const decoder = named === null ? null : decoderFor(named);
  if (decoder) return decoder.decode(bytes);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}
