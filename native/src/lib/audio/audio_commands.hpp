// The page command that lists the microphones.
#pragma once

#include "lib/audio/audio_host.hpp"
#include "lib/commands.hpp"

namespace kelvara::audio {

// Adds the row of list_audio_inputs, answered from `audio`.
void register_audio_commands(CommandTable& table, AudioHost& audio = system_audio_host());

}  // namespace kelvara::audio
