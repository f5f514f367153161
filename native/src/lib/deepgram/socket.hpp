// The secure WebSocket to the Deepgram streaming service (Boost.Beast over
// OpenSSL): certificates and the host name are always checked; reads wait at
// most a given time on the listening clock and never leave the connection
// unusable when nothing arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/listen/clock.hpp"
#include "lib/result.hpp"
#include "lib/secrets/secret_text.hpp"

namespace kelvara::deepgram {

inline constexpr std::string_view kDefaultHost = "api.deepgram.com";
inline constexpr std::string_view kListenPath =
    "/v1/listen?model=nova-3&language=en&encoding=linear16&sample_rate=16000&channels=1&interim_results=true"
    "&endpointing=300&utterance_end_ms=1000&punctuate=true";
inline constexpr std::string_view kBadKey = "bad key";
inline constexpr std::string_view kRejectedKey = "Deepgram rejected the API key.";

// Where the client connects. The program always uses the default: the
// service's host on port 443, checked against the system's trusted roots.
// Tests point it at a server on this machine only: another host must be a
// loopback address, and an extra trusted certificate is allowed only then.
struct Endpoint {
    std::string host{kDefaultHost};
    std::uint16_t port = 443;
    std::optional<std::filesystem::path> extra_ca;
};

// How long each step of opening the connection may take before the attempt
// is given up (a server that accepts and then says nothing would otherwise
// hold the engine for ever): the TCP connection (all resolved addresses
// together), the TLS handshake, and the WebSocket upgrade.
struct ConnectLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds tls_handshake{10'000};
    std::chrono::milliseconds upgrade{10'000};
};

namespace text {
inline constexpr std::string_view kConnectTimedOut = "connecting to the service timed out";
inline constexpr std::string_view kTlsTimedOut = "the TLS handshake timed out";
inline constexpr std::string_view kUpgradeTimedOut = "the WebSocket upgrade timed out";
}  // namespace text

// One message read, or why none was.
struct Incoming {
    enum class Kind { Nothing, Text, Close, Other, Error };
    Kind kind = Kind::Nothing;
    std::string text;  // the message (Text) or the error text (Error)
};

class Socket {
public:
    virtual ~Socket() = default;
    virtual Status send_binary(std::span<const std::uint8_t> bytes) = 0;
    virtual Status send_text(std::string_view text) = 0;
    // The next message, waiting up to `timeout` on `clock`; Nothing when none came.
    virtual Incoming read(listen::Clock& clock, listen::Clock::duration timeout) = 0;
    // Closes at once, without waiting for the service.
    virtual void close() noexcept = 0;
};

// Opens the WebSocket with the header "Authorization: Token {key}". Errors:
// kBadKey when the key holds a control character (a byte below 32 other than
// tab, or 127); kRejectedKey when the service answers 401; otherwise the
// client's own text (name resolution, connection, TLS, handshake), or the
// text of the step that ran out of time. No error text holds the key.
Result<std::unique_ptr<Socket>> connect_deepgram(const secrets::SecretText& key, const Endpoint& endpoint = {},
                                                 const ConnectLimits& limits = {});

// Whether the key can travel in a header value.
bool key_is_header_safe(std::string_view key) noexcept;

// `text` with every occurrence of the key replaced by "[redacted]".
std::string redact_key(std::string text, std::string_view key);

}  // namespace kelvara::deepgram
