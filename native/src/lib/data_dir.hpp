// The per-user data folder and the folders other parts keep in it.
#pragma once

#include <filesystem>

#include "lib/result.hpp"

namespace kelvara {

// The data folder's path ($XDG_DATA_HOME/com.kelvara.desktop, else
// ~/.local/share/com.kelvara.desktop), or "unknown path". Creates nothing.
Result<std::filesystem::path> app_data_dir();

}  // namespace kelvara
