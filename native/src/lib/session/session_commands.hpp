// The console's access to recorded sessions: the newest one, saving the two
// Markdown files it composes, and showing a session folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/launcher.hpp"
#include "lib/result.hpp"

namespace kelvara::session {

namespace session_text {
inline constexpr std::string_view kNotSessionFile = "not a session file";
inline constexpr std::string_view kNotSessionFolder = "not a session folder";
inline constexpr std::string_view kNoDataFolder = "no app data folder";
}  // namespace session_text

struct LastSession {
    std::string dir;   // the sessions folder joined with the name, as listed
    std::string name;  // the folder's name
    std::uint64_t age_s = 0;
    double audio_s = 0.0;
};
void to_json(nlohmann::ordered_json& j, const LastSession& s);  // dir, name, age_s, audio_s

// The session whose audio file changed last, or none.
std::optional<LastSession> newest_session(const std::filesystem::path& sessions);

// The command bodies.
std::optional<LastSession> last_session();
Status save_session_file(const std::string& dir, const std::string& name, const std::string& content);
Status open_session_folder(DesktopLauncher& launcher, const std::optional<std::string>& dir);

// Adds the rows of last_session, save_session_file and open_session_folder.
void register_session_commands(CommandTable& table, std::shared_ptr<DesktopLauncher> launcher);

}  // namespace kelvara::session
