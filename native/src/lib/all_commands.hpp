// The whole command table of the application: every subsystem's rows.
#pragma once

#include <memory>

#include "lib/commands.hpp"
#include "lib/launcher.hpp"

namespace kelvara {

namespace audio {
class AudioHost;
}

// What the registration functions need from the run step.
struct CommandDeps {
    std::shared_ptr<DesktopLauncher> launcher;  // the GIO launcher in the application
    audio::AudioHost* audio = nullptr;          // nullptr: the system's audio host
};

// Calls every subsystem's register_*_commands. A subsystem that adds its
// rows adds its call here.
void register_all_commands(CommandTable& table, const CommandDeps& deps);

}  // namespace kelvara
