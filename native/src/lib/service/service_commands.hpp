// The commands of the library document and the service files: load_library,
// save_library, export_service and import_service. All four run on the main
// thread, so saves are applied strictly in the order the pages call them.
#pragma once

#include "lib/commands.hpp"

namespace kelvara::service {

void register_service_commands(CommandTable& table);

}  // namespace kelvara::service
