#include "lib/songbook/songbook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "lib/file_ops.hpp"
#include "lib/media/media_index.hpp"

namespace kelvara::songbook {

namespace fs = std::filesystem;
using namespace fileops;

namespace {

// The whole file as UTF-8 text, or the system's text for why not.
Result<std::string> read_utf8_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{sys_error(errno)};
    UniqueFd file(fd);
    auto text = read_to_end(file.get(), static_cast<std::size_t>(-1), {});
    if (!text.ok()) return text;
    if (!is_valid_utf8(text.value())) return Err{sys_error(EILSEQ)};
    return text;
}

}  // namespace

Status check_songbook_text(std::string_view text) {
    // The JSON reader would skip a byte-order mark; a songbook must not have one.
    if (text.starts_with("\xEF\xBB\xBF")) return Err{std::string(kNotSongbook)};
    // The reader allows only JSON's own white space after the value.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return Err{std::string(kNotSongbook)};
    const auto format = value.find("format");
    if (format == value.end() || !format->is_string() || format->get_ref<const std::string&>() != kSongbookFormat) {
        return Err{std::string(kNotSongbook)};
    }
    const auto songs = value.find("songs");
    if (songs == value.end() || !songs->is_array()) return Err{std::string(kNotSongbook)};
    return ok_status();
}

Result<std::string> import_songbook(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text.ok()) return text;
    if (auto checked = check_songbook_text(text.value()); !checked.ok()) return Err{checked.error()};
    auto media = media::media_dir();
    if (!media.ok()) return Err{media.error()};
    // Written beside and renamed over, so a failed write keeps the previous songbook.
    if (auto written = replace_file(media.value() / kSongbookFile, text.value()); !written.ok()) {
        return Err{written.error()};
    }
    return text;
}

Result<std::string> load_songbook() {
    auto media = media::media_dir();
    if (!media.ok()) return Err{media.error()};
    auto text = read_utf8_file(media.value() / kSongbookFile);
    if (!text.ok()) return std::string();
    return text;
}

void register_songbook_commands(CommandTable& table) {
    using namespace args;
    table.add({"load_songbook", RunMode::Ordered, "string", kMayFail}, params(app()),
              [](CommandContext&) { return load_songbook(); });
    table.add({"import_songbook", RunMode::Ordered, "string", kMayFail}, params(app(), text("path")),
              [](CommandContext&, const std::string& path) { return import_songbook(path); });
}

}  // namespace kelvara::songbook
