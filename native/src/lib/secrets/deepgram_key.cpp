/*
 * Keeps one API key on disk in sealed form and gives it back in clear on request. Saving trims and
 * checks the text, seals it through the process-wide protector under this file's purpose string,
 * then writes the result; loading reads the file, opens it or accepts it as plain text, and trims
 * again. No copy stays in memory between calls, so the next load sees a save at once. The command
 * rows are thin wrappers over these functions.
 */
#include "lib/secrets/deepgram_key.hpp"

#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/secrets/key_file.hpp"
#include "lib/secrets/protector.hpp"
#include "lib/secrets/unicode_text.hpp"
#include "lib/file_ops.hpp"

namespace kelvara::secrets {

namespace fs = std::filesystem;

namespace {
// Binds the protected value to this file: the AI key's value does not open here.
constexpr std::string_view kPurpose = "deepgram.key";

bool is_ascii_alnum(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
}  // namespace

Result<fs::path> deepgram_key_path() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    // A folder that already exists sets no error here, so `ec` means it could not be made.
    fs::create_directories(dir.value(), ec);
    if (ec) return Err{ec.message()};
    return dir.value() / kDeepgramKeyFile;
}

std::optional<SecretText> load_deepgram_key() {
    auto path = deepgram_key_path();
    if (!path) return std::nullopt;
    auto content = secrets::read_key_file(path.value());
    if (!content) return std::nullopt;
    SecretText text;
    // The marker alone picks the branch. A marked value that does not open yields none; passing it
    // on as plain text would hand the sealed form out as the key.
    if (secrets::is_protected_form(content->reveal())) {
        auto opened = secrets::protector()->unprotect(kPurpose, content->reveal());
        if (!opened) return std::nullopt;
        text = std::move(*opened);
    } else {
        if (!fileops::is_valid_utf8(content->reveal())) return std::nullopt;
        text = std::move(*content);
    }
    const std::string_view key = trim_unicode_white_space(text.reveal());
    if (key.empty()) return std::nullopt;
    // `key` is a view into `text`, so it is copied before `text` goes away.
    return SecretText(std::string(key));
}

bool has_deepgram_key() { return load_deepgram_key().has_value(); }

Status set_deepgram_key(std::string_view key) {
    auto path = deepgram_key_path();
    if (!path) return Err{path.error()};
    const std::string_view trimmed = trim_unicode_white_space(key);
    if (trimmed.empty()) {
        (void)secrets::remove_key_file(path.value());  // nothing there, or not removable: answered the same
        return ok_status();
    }
    // Counted in bytes, which equals characters for anything the ASCII loop below lets through:
    // 200 pass, 201 fail.
    if (trimmed.size() > kDeepgramKeyMaxChars) return Err{std::string(kBadDeepgramKeyText)};
    for (const char c : trimmed) {
        if (!is_ascii_alnum(c)) return Err{std::string(kBadDeepgramKeyText)};
    }
    auto sealed = secrets::protector()->protect(kPurpose, SecretText(std::string(trimmed)));
    if (!sealed) return Err{sealed.error()};
    return secrets::write_key_file(path.value(), sealed.value());
}

void register_deepgram_key_commands(CommandTable& table) {
    using namespace args;
    table.add({"has_deepgram_key", RunMode::Ordered, "boolean", kNeverFails}, params(app()),
              [](CommandContext&) { return has_deepgram_key(); });
    table.add({"set_deepgram_key", RunMode::Ordered, "null", kMayFail}, params(app(), text("key")),
              [](CommandContext&, std::string key) -> Status {
                  const SecretText held(std::move(key));  // wiped when the call ends
                  return set_deepgram_key(held.reveal());
              });
}

}  // namespace kelvara::secrets
