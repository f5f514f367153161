/*
 * Adds four commands to the table, each pairing a parameter list with a stateless lambda that
 * forwards its arguments, in the listed order, to the library or service functions, which find the
 * data folder themselves.
 */
#include "lib/service/service_commands.hpp"

#include <string>
#include <vector>

#include "lib/service/library_file.hpp"
#include "lib/service/service_file.hpp"

namespace kelvara::service {

void register_service_commands(CommandTable& table) {
    using namespace args;
    // RunMode::Main for all four: a save must never overtake the one before it.
    table.add({"load_library", RunMode::Ordered, "string", kMayFail}, params(app()),
              [](CommandContext&) { return load_library(); });
    table.add({"save_library", RunMode::Ordered, "null", kMayFail}, params(app(), text("json")),
              [](CommandContext&, const std::string& json) { return save_library(json); });
    table.add({"export_service", RunMode::Ordered, "null", kMayFail},
              params(app(), text("path"), text("manifest"), text_list("media"), flag("bundle")),
              [](CommandContext&, const std::string& path, const std::string& manifest,
                 const std::vector<std::string>& media, bool bundle) {
                  // With bundle false only the manifest is written, and media goes unused.
                  return export_service(path, manifest, media, bundle);
              });
    // The string is the manifest text; a bundle's backgrounds are unpacked into the data folder on
    // the way.
    table.add({"import_service", RunMode::Ordered, "string", kMayFail}, params(app(), text("path")),
              [](CommandContext&, const std::string& path) { return import_service(path); });
}

}  // namespace kelvara::service
