import { describe, expect, it } from "vitest";
import { modelFailure, plainFailure } from "./failure";

describe("a failed download in plain words", () => {
  it.each([
    ["Could not resolve host: huggingface.co", "No internet connection: Could not resolve host: huggingface.co"],
    ["Couldn't resolve host name (https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp)", "No internet connection: Couldn't resolve host name (https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp)"],
    ["error sending request: dns error: failed to lookup address information: Temporary failure in name resolution", "No internet connection: error sending request: dns error: failed to lookup address information: Temporary failure in name resolution"],
    ["connect: Network is unreachable", "No internet connection: connect: Network is unreachable"],
    // Not a sign of being offline: left as it is.
    ["Could not download yt-dlp: connection refused", "Could not download yt-dlp: connection refused"],
    ["checksum mismatch", "checksum mismatch"],
    // Never said twice.
    ["No internet connection: Could not resolve host: x", "No internet connection: Could not resolve host: x"],
  ])("%s", (detail, shown) => {
    expect(plainFailure(detail)).toBe(shown);
  });

  it("reads a model status line", () => {
    expect(modelFailure("error: Could not resolve host: huggingface.co")).toBe("No internet connection: Could not resolve host: huggingface.co");
    expect(modelFailure("error: disk full")).toBe("disk full");
    expect(modelFailure("downloading 1 / 2 MB")).toBeNull();
  });
});
