#include <gtest/gtest.h>

#include "tolvi/bible.hpp"

TEST(BuiltinTexts, EmbeddedWholeAndInOrder) {
    // Sizes recorded with the texts' digests; an embedding that cut or mixed
    // the files would change them.
    const std::size_t sizes[] = {4208706, 4212330, 4086933, 4236785, 3944569, 4180022, 4050131};
    for (std::size_t i = 0; i < 7; ++i) {
        auto t = tolvi::builtin_text(i);
        EXPECT_EQ(t.size(), sizes[i]) << tolvi::kBuiltinTranslations[i].id;
        EXPECT_EQ(t.front(), '{');
        EXPECT_EQ(t.back(), '}');
    }
    EXPECT_TRUE(tolvi::builtin_text(7).empty());
}
