#include "lib/secrets/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

TEST(TrimUnicodeWhiteSpace, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "abc"},
        {" \t\r\n\v\fabc \t\r\n\v\f", "abc"},
        {"\u0085\u00A0\u1680abc\u2000\u2005\u200A", "abc"},
        {"\u2028\u2029\u202F\u205F\u3000abc\u3000", "abc"},
        {"a b\u00A0c", "a b\u00A0c"},                      // inner white space stays
        {"\uFEFFabc\uFEFF", "\uFEFFabc\uFEFF"},            // a byte-order mark is not white space
        {"\u200Babc", "\u200Babc"},                        // nor is a zero-width space
        {"\u180Eabc", "\u180Eabc"},                        // nor the Mongolian vowel separator
        {" \u00E9t\u00E9 ", "\u00E9t\u00E9"},
        {"\u3000 \u3000", ""},
        {" \xC2", "\xC2"},                                 // a cut sequence stops the trim
        {"\xA0 abc", "\xA0 abc"},                          // a lone continuation byte too
        {"abc \xE2\x80", "abc \xE2\x80"},
        {"\xC0\xA0x", "\xC0\xA0x"},                        // an overlong space is not a space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(secrets::trim_unicode_white_space(c.in), c.out) << "input: " << c.in;
    }
}

}  // namespace
}  // namespace kelvara
