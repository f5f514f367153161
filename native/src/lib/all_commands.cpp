/*
 * Fills the command table by handing it to one subsystem's registration function after another;
 * most need nothing else, while the launcher and the audio host are passed on from deps.
 */
#include "lib/all_commands.hpp"

#include "lib/audio/audio_commands.hpp"
#include "lib/listen-start-stop/start_stop.hpp"
#include "lib/llm/llm_complete.hpp"
#include "lib/llm/llm_settings.hpp"
#include "lib/media/backgrounds.hpp"
#include "lib/media/fetch_background.hpp"
#include "lib/media/media_commands.hpp"
#include "lib/media/media_folders.hpp"
#include "lib/projector/projector.hpp"
#include "lib/scripture_commands.hpp"
#include "lib/secrets/deepgram_key.hpp"
#include "lib/service/service_commands.hpp"
#include "lib/session/session_commands.hpp"
#include "lib/songbook/songbook.hpp"
#include "lib/songbook/tervin_catalog.hpp"
#include "lib/songbook/track_download.hpp"
#include "lib/utility_commands.hpp"
#include "lib/youtube/youtube_commands.hpp"

namespace kelvara {

void register_all_commands(CommandTable& table, const CommandDeps& deps) {
    register_scripture_commands(table);
    media::register_media_folder_commands(table);
    media::register_media_commands(table);
    media::register_background_commands(table);
    media::register_fetch_background_command(table);
    songbook::register_songbook_commands(table);
    songbook::register_tervin_commands(table);
    songbook::register_track_commands(table);
    // The session commands below receive this same launcher, so replacing it in deps changes both
    // groups.
    register_utility_commands(table, deps.launcher);
    service::register_service_commands(table);
    session::register_session_commands(table, deps.launcher);
    secrets::register_deepgram_key_commands(table);
    llm::register_llm_settings_commands(table);
    llm::register_llm_complete_commands(table);
    // A null deps.audio selects the system host, as when run() builds its default CommandDeps with
    // only a launcher. The listening commands repeat this choice; keep the two alike, or capture
    // and device commands could use different hosts.
    audio::register_audio_commands(table, deps.audio != nullptr ? *deps.audio : audio::system_audio_host());
    listen::register_listening_commands(table, deps.audio != nullptr ? *deps.audio : audio::system_audio_host());
    projector::register_projector_commands(table);
    // The configuration is default-built here and const through the pointer; deps has no field
    // that replaces it.
    youtube::register_youtube_commands(table, std::make_shared<const youtube::Config>());
}

}  // namespace kelvara
