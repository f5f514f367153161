/*
 * Runs a table of relative media paths through the parser and checks which are accepted and how
 * they are split. An accepted path is "backgrounds/" plus one plain file name of at most 120
 * characters; the refused rows each miss that form in some way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/media/media_rel.hpp"

namespace {

using kelvara::media::MediaRel;
using kelvara::media::parse_media_rel;

struct RelCase {
    std::string rel;
    bool accepted;
    std::string file;  // when accepted
};

std::vector<RelCase> rel_cases() {
    // The row with a NUL gives its length explicitly. Built as a C string it would end at the NUL
    // and become "backgrounds/a", which is an accepted path.
    return {
        {"backgrounds/sunrise-01.jpg", true, "sunrise-01.jpg"},
        {"backgrounds/Photo_2.final.png", true, "Photo_2.final.png"},
        {"backgrounds/a", true, "a"},
        {"backgrounds/a..b", true, "a..b"},  // ".." only matters at the start
        {"backgrounds/" + std::string(120, 'x'), true, std::string(120, 'x')},
        {"backgrounds/" + std::string(121, 'x'), false, ""},
        {"backgrounds/.jpg", false, ""},
        {"backgrounds/..", false, ""},
        {"backgrounds/../x.jpg", false, ""},
        {"Backgrounds/a.jpg", false, ""},
        {"backgrounds/a/b.jpg", false, ""},
        {"backgrounds/a\\b.jpg", false, ""},
        {"backgrounds/", false, ""},
        {"backgrounds", false, ""},
        {"", false, ""},
        {"/backgrounds/a.jpg", false, ""},
        {"backgrounds/a b.jpg", false, ""},
        {"backgrounds/\xc3\xa9.jpg", false, ""},
        {std::string("backgrounds/a\0b.jpg", 20), false, ""},
        {"backgrounds/a.jpg\n", false, ""},
        {"media/backgrounds/a.jpg", false, ""},
        {"music/a.mp3", false, ""},
    };
}

TEST(MediaRel, AcceptsOnlyTheBackgroundNameRule) {
    for (const auto& c : rel_cases()) {
        SCOPED_TRACE(c.rel);
        const auto got = parse_media_rel(c.rel);
        // This must be an ASSERT: the comparison below dereferences the result, which has to hold
        // a value by then.
        ASSERT_EQ(got.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*got, (MediaRel{"backgrounds", c.file}));
        }
    }
}

}  // namespace
