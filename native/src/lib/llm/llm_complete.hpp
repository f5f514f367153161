// One chat request to the AI service of the settings: an OpenAI-compatible
// chat completion or an Anthropic-compatible message, sent with libcurl on the
// blocking pool, retried once unless the service refused the key or the
// address, and answered as the model's reply text or a fixed error text.
// The key goes into one request header only: it is never logged, and an
// error detail that echoes it has it replaced by "[redacted]".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "lib/llm/llm_settings.hpp"
#include "lib/result.hpp"

namespace kelvara::llm {

inline constexpr std::string_view kOffText = "AI summary is off. Turn it on in Settings.";
inline constexpr std::string_view kNoAddressText = "Set the AI address and model in Settings.";
inline constexpr std::string_view kNotJsonText = "The service did not answer with JSON.";
inline constexpr std::string_view kEmptyReplyText =
    "The model sent an empty reply (it may have spent its whole answer thinking).";
inline constexpr std::string_view kTooLargeText = "The reply was larger than 10 MiB.";
inline constexpr std::string_view kBadKeyText =
    "The API key in Settings holds a line break or another control character; enter it again.";

// Looked for anywhere in the address, case counting, to adapt the
// OpenAI-compatible body. The GLM domain keeps its leading dot, so that it
// matches the hosts under that domain and not a longer name ending in it.
inline constexpr std::string_view kOpenAiHostFragment = "api.openai.com";
inline constexpr std::string_view kGlmHostFragment = "open.bigmodel.cn";
inline constexpr std::string_view kGlmDomainFragment = ".z.ai";
inline constexpr std::string_view kOllamaPortFragment = ":11434";

inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

struct ChatInput {
    std::string system;
    std::string user;
    std::uint32_t max_tokens = 4000;
    bool json = false;
};

// The limits of one call; the defaults are the product's, tests shorten them.
struct ChatLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{120'000};
    std::chrono::milliseconds retry_pause{2'000};
    std::size_t max_reply = kMaxReplyBytes;
    // Trust only this certificate file instead of the system's CA bundle (tests).
    std::optional<std::filesystem::path> ca_file;
};

// The address and body of one request; the headers are made where it is
// sent, so the key lives only there.
struct ChatRequest {
    std::string url;
    std::string body;  // compact JSON, keys of every object in alphabetical order
    bool anthropic = false;
};
ChatRequest build_chat_request(const Saved& settings, const ChatInput& input);

// The header lines in their order, the key in place ("Authorization" or
// "x-api-key" only with a key).
std::vector<std::string> chat_headers(const Saved& settings);

// The outcome of an answer that came: its status and body (`body_readable`
// false when it broke off or went over the size limit; `read_error` then
// says why). `key` is redacted from any detail.
Result<std::string> read_chat_answer(bool anthropic, long status, std::string_view body, bool body_readable,
                                     std::string_view read_error, std::string_view key);

// The service's detail for an error status: "error.message", "message", or the
// first 200 characters of the body (invalid UTF-8 read as U+FFFD), with every
// occurrence of the key replaced by "[redacted]".
std::string error_detail(std::string_view body, std::string_view key);

// One exchange with a new client.
Result<std::string> send_chat_request(const Saved& settings, const ChatInput& input, const ChatLimits& limits);
// The exchange, and once more after the pause unless the first failure was a
// refused key or an address not found.
Result<std::string> complete_with_retry(const Saved& settings, const ChatInput& input, const ChatLimits& limits);
// The command's body: the stored settings, their gates, then the exchange.
Result<std::string> llm_complete(const ChatInput& input, const ChatLimits& limits = {});

// The row llm_complete.
void register_llm_complete_commands(CommandTable& table);

}  // namespace kelvara::llm
