// Font-family lists in the pages' own style sheets, cut down to the families
// this machine can draw. The web engine looks every family of a list up in
// the system's font configuration for every size and weight a page uses, and
// a family that is not installed costs the full lookup each time before the
// engine moves on to the next: in the console's first frame that was some
// 60 ms. A family the engine would never draw with can go from the list
// without changing a single glyph.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::host {

struct FontFamily {
    std::string name;
    // A generic family (serif, sans-serif, monospace, cursive, fantasy): the
    // engine always has one, so it is never looked up and never cut.
    bool generic = false;
};

// The families of a font-family value ("Georgia, Times New Roman, serif"):
// quoted names, names of several words, generic families. Nothing for a
// value that is not a plain list (var(), a keyword such as inherit, an
// escape, a stray character).
std::optional<std::vector<FontFamily>> parse_font_families(std::string_view value);

// The list as CSS: names quoted, generic families bare, no spaces.
std::string font_families_text(const std::vector<FontFamily>& families);

// `css` with each font-family declaration, and each --font-<name> custom
// property holding a plain list, keeping only the generic families and the
// names `installed` says yes to (in their order). Families declared by the
// sheet's own @font-face rules are always kept, and those rules are left as
// they are. A list that would keep nothing stays as it is, and so does
// everything else in the sheet.
std::string with_installed_font_families(std::string_view css,
                                         const std::function<bool(const std::string&)>& installed);

}  // namespace kelvara::host
