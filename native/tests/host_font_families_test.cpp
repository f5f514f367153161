// Font-family lists of the pages' style sheets, cut to the installed families.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/font_families.hpp"

namespace kelvara::host {
namespace {

// The list as "name|name|*generic" for comparing; nothing when not a list.
std::optional<std::string> families(std::string_view value) {
    auto parsed = parse_font_families(value);
    if (!parsed) return std::nullopt;
    std::string out;
    for (const auto& f : *parsed) {
        if (!out.empty()) out += '|';
        if (f.generic) out += '*';
        out += f.name;
    }
    return out;
}

TEST(FontFamilies, ReadsTheListsStyleSheetsWrite) {
    struct Case {
        const char* value;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"("Inter", ui-sans-serif, system-ui, -apple-system, "Segoe UI", sans-serif)",
         "Inter|ui-sans-serif|system-ui|-apple-system|Segoe UI|*sans-serif"},
        // As a minifier writes it: names of several words unquoted.
        {"Georgia,Times New Roman,serif", "Georgia|Times New Roman|*serif"},
        {"  Segoe   UI ,MONOSPACE", "Segoe UI|*MONOSPACE"},
        {R"('It''s', "A \"B\" \\ C", cursive, fantasy)", std::nullopt},  // two strings in one item
        {R"('Its', "A \"B\" \\ C", cursive, fantasy)", R"(Its|A "B" \ C|*cursive|*fantasy)"},
        {"\"a,b\", serif", "a,b|*serif"},
        {"-webkit-body", "*-webkit-body"},
        // Not plain lists: left to the engine as they are.
        {"var(--font-sans)", std::nullopt},
        {"var(--x, Inter, sans-serif)", std::nullopt},
        {"inherit", std::nullopt},
        {"Inter,", std::nullopt},
        {"", std::nullopt},
        {"\"unclosed, serif", std::nullopt},
        {"\"\\41 pple\", serif", std::nullopt},  // a hex escape
        {"600", std::nullopt},
        {"-2x, serif", std::nullopt},
        {"\"\", serif", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(families(c.value), c.want) << c.value;
}

TEST(FontFamilies, WritesNamesQuotedAndGenericsBare) {
    EXPECT_EQ(font_families_text({{"Segoe UI", false}, {"A \"B\" \\", false}, {"sans-serif", true}}),
              R"("Segoe UI","A \"B\" \\",sans-serif)");
    // What it writes reads back the same.
    EXPECT_EQ(families(font_families_text({{"A \"B\" \\", false}, {"serif", true}})), R"(A "B" \|*serif)");
}

TEST(FontFamilies, CutsStyleSheetsToTheInstalledFamilies) {
    const std::set<std::string> have = {"DejaVu Sans", "Liberation Serif", "Times New Roman"};
    const auto installed = [&](const std::string& f) { return have.contains(f); };
    struct Case {
        const char* css;
        const char* want;
    };
    const std::vector<Case> cases = {
        {R"(:root{--font-sans:"Inter", ui-sans-serif, system-ui, -apple-system, "Segoe UI", sans-serif;--radius:.6rem})",
         ":root{--font-sans:sans-serif;--radius:.6rem}"},
        {".a{font-family:Georgia,Times New Roman,serif}.b{font-family:Georgia,serif}",
         R"(.a{font-family:"Times New Roman",serif}.b{font-family:serif})"},
        {"body { font-family : Inter, DejaVu Sans, sans-serif ; color: red }",
         R"(body { font-family :"DejaVu Sans",sans-serif; color: red })"},
        {".a{font-family:Inter,sans-serif !important}", ".a{font-family:sans-serif!important}"},
        // Inside at-rules and nested blocks.
        {"@media (min-width:10px){.a{font-family:Inter,serif}}", "@media (min-width:10px){.a{font-family:serif}}"},
        // Nothing to cut, or nothing left but what is not installed: as it was.
        {".a{font-family:DejaVu Sans,serif}", ".a{font-family:DejaVu Sans,serif}"},
        {".a{font-family:Inter,Segoe UI}", ".a{font-family:Inter,Segoe UI}"},
        // Not lists, not family properties, or not declarations.
        {".a{font-family:var(--font-sans)}.b{font-family:inherit}", ".a{font-family:var(--font-sans)}.b{font-family:inherit}"},
        {":root{--font-weight-bold:700;--font-mono-x:Inter,monospace;--fonts:Inter,serif}",
         ":root{--font-weight-bold:700;--font-mono-x:Inter,monospace;--fonts:Inter,serif}"},
        {".a{font:12px Inter,serif}", ".a{font:12px Inter,serif}"},
        {R"(.a::before{content:"font-family:Inter,serif"})", R"(.a::before{content:"font-family:Inter,serif"})"},
        {"/* font-family:Inter,serif */.a{color:red}", "/* font-family:Inter,serif */.a{color:red}"},
        {".a{x-font-family:Inter,serif}", ".a{x-font-family:Inter,serif}"},
        // A sheet's own web fonts count as installed, and their rules stay.
        {R"(@font-face{font-family:"Inter";src:url(/i.woff2)}.a{font-family:Inter,Segoe UI,sans-serif})",
         R"(@font-face{font-family:"Inter";src:url(/i.woff2)}.a{font-family:"Inter",sans-serif})"},
        // A sheet cut short keeps what it has.
        {".a{font-family:Inter,serif", ".a{font-family:Inter,serif"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_installed_font_families(c.css, installed), c.want) << c.css;
}

}  // namespace
}  // namespace kelvara::host
