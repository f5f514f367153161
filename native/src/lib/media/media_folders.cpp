/*
 * Matches ids against the fixed folder table by exact, case-sensitive comparison, gives each row
 * its ordered JSON form, and registers a command that answers with the whole table.
 */
#include "lib/media/media_folders.hpp"

namespace kelvara::media {

bool is_media_folder_id(std::string_view id) noexcept {
    for (const MediaFolder& f : kMediaFolders) {
        if (f.id == id) return true;
    }
    return false;
}

void to_json(nlohmann::ordered_json& j, const MediaFolder& f) {
    j = nlohmann::ordered_json{{"id", f.id}, {"name", f.name}, {"kind", f.kind}};
}

void register_media_folder_commands(CommandTable& table) {
    table.add({"media_folders", RunMode::Main, "MediaFolder[]", kNeverFails}, args::params(),
              [] { return kMediaFolders; });
}

}  // namespace kelvara::media
