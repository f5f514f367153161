// A failed download as the operator reads it: when the cause is that this
// computer is not online, a plain sentence first and the technical detail
// (with its whole address) after it.
const OFFLINE =
  /could ?n[o']t resolve (host|proxy)|name or service not known|temporary failure in name resolution|no address associated with hostname|network is unreachable|no route to host|failed to lookup address|dns error|getaddrinfo/i;

export const NO_INTERNET = "No internet connection";

export function plainFailure(detail: string): string {
  return OFFLINE.test(detail) && !detail.startsWith(NO_INTERNET) ? `${NO_INTERNET}: ${detail}` : detail;
}

// A model status line that reports a failed download ("error: " and the
// detail) as its plain text, or null for any other status.
export function modelFailure(status: string): string | null {
  return status.startsWith("error: ") ? plainFailure(status.slice("error: ".length)) : null;
}
