/*
 * Registers one command row whose handler holds the audio host by reference, so the host must
 * outlive the handler.
 */
#include "lib/audio/audio_commands.hpp"

#include "lib/audio/capture.hpp"

namespace kelvara::audio {

void register_audio_commands(CommandTable& table, AudioHost& audio) {
    using namespace args;
    table.add({"list_audio_inputs", RunMode::Ordered, "string[]", kNeverFails}, params(),
              [&audio]() { return list_audio_inputs(audio); });
}

}  // namespace kelvara::audio
