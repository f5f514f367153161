// The packed form of a translation: what the program carries for its
// built-in texts in place of their translation files.
//
// The build reads each file once with the file reader and writes what it
// read: the translation's fields, its books' names, each chapter's verse
// count, and every verse as an offset and a length into one block of text.
// Reading a pack back only walks that index, a few hundred kilobytes, and
// points every verse into the block, so at start the program neither parses
// 29 MB of JSON nor touches the pages that hold the verses.
//
// A pack is made by the build for the program built beside it: its numbers
// are in the machine's own byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tolvi/bible.hpp"

namespace tolvi {

// Empty when the translation's texts come to 4 GiB or more.
std::string pack_translation(const Translation& translation);

// The translation a pack holds, its verses pointing into `pack`, which must
// stay valid and unchanged for the whole run; nothing when `pack` is not a
// whole pack (wrong mark, an index or a text that runs past its end, not
// exactly 66 books).
std::optional<Translation> read_packed_translation(std::string_view pack);

}  // namespace tolvi
