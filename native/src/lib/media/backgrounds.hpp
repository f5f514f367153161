// The operator's own backgrounds: the data folder's "backgrounds" folder, the
// list "user.json" of the pictures and videos copied into it, the commands
// that list, import and delete them, and `media_path`, which turns a
// background reference ("backgrounds/" and a file name) into a local path.
// The folder also receives the stock backgrounds (fetch_background).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"

namespace kelvara::media {

inline constexpr std::string_view kUserList = "user.json";
inline constexpr std::string_view kUserListTemp = "user.json.part";
// Where a list that could not be read is kept before a new one replaces it.
inline constexpr std::string_view kUserListBad = "user.bad.json";
// Largest source file an import takes (inclusive).
inline constexpr std::uint64_t kMaxUserBackgroundBytes = 1'073'741'824;
inline constexpr std::string_view kNotAMediaPath = "not a media path";

// One picture or video the operator added. Keys: id, kind, title, file, path.
struct UserBackground {
    std::string id;
    std::string kind;   // "image" or "video" (any text when read)
    std::string title;
    std::string file;   // "user-{id}.{ext}"
    std::string path;   // absolute, in answers only; "" in the file

    bool operator==(const UserBackground&) const = default;
};
void to_json(nlohmann::ordered_json& j, const UserBackground& b);

// The kind a (lower-case) extension gives, or "" when it is not accepted.
std::string_view background_kind(std::string_view lower_ext) noexcept;

// The data folder's "backgrounds" folder, created with its parents.
Result<std::filesystem::path> backgrounds_dir();

// The stored list, strictly read; a missing file is an empty list, and so is
// one that cannot be read or parsed (it is kept as "user.bad.json" before the
// next write replaces it).
std::vector<UserBackground> read_user_backgrounds(const std::filesystem::path& dir);
Result<std::vector<UserBackground>> parse_user_backgrounds(std::string_view text);
std::string user_backgrounds_text(const std::vector<UserBackground>& list);
Status write_user_backgrounds(const std::filesystem::path& dir, const std::vector<UserBackground>& list);

// The stored list with paths, leaving out entries whose file is missing or
// whose `file` is not a plain background name.
std::vector<UserBackground> background_listing(const std::filesystem::path& dir,
                                               const std::vector<UserBackground>& list);

// The id of an entry added when the list holds `count` entries at `ms`
// milliseconds: hex(ms) then hex(count), the latter at least four digits.
std::string user_background_id(std::uint64_t ms, std::uint64_t count);

Result<std::vector<UserBackground>> list_user_backgrounds();
Result<std::vector<UserBackground>> import_user_backgrounds(const std::vector<std::string>& paths,
                                                           std::uint64_t max_bytes = kMaxUserBackgroundBytes);
Result<std::vector<UserBackground>> delete_user_background(const std::string& id);
Result<std::string> media_path(std::string_view rel);

// Adds the rows of list_user_backgrounds, import_user_backgrounds,
// delete_user_background and media_path.
void register_background_commands(CommandTable& table);

}  // namespace kelvara::media
