// The scripture rows of the command table: the lookups and the edits of the
// process-wide Bible library.
#pragma once

#include "lib/commands.hpp"

namespace kelvara {

// Registers lookup, verse_at, verse_range, bible_structure, list_translations,
// update_translation_info and remove_translation.
void register_scripture_commands(CommandTable& table);

}  // namespace kelvara
