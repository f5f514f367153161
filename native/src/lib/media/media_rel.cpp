/*
 * Judges a background reference by its text alone and answers with owned copies of both parts, so
 * the result does not depend on the caller's buffer.
 */
#include "lib/media/media_rel.hpp"

namespace kelvara::media {

namespace {

constexpr bool is_name_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

bool is_media_file_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxMediaFileName || name.front() == '.') return false;
    for (char c : name) {
        if (!is_name_byte(c)) return false;
    }
    return true;
}

std::optional<MediaRel> parse_media_rel(std::string_view rel) {
    // In "backgrounds/a/b.png" the rest is "a/b.png", and the name check refuses it for its second
    // slash.
    const auto slash = rel.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (rel.substr(0, slash) != kBackgroundsFolder) return std::nullopt;
    const auto file = rel.substr(slash + 1);
    if (!is_media_file_name(file)) return std::nullopt;
    return MediaRel{std::string(kBackgroundsFolder), std::string(file)};
}

}  // namespace kelvara::media
