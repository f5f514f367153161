// A reader of translation files that keeps its parser and input buffer from
// one file to the next, so that building the library allocates them once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "tolvi/bible.hpp"

namespace tolvi {

class TranslationReader {
public:
    TranslationReader();
    ~TranslationReader();
    TranslationReader(const TranslationReader&) = delete;
    TranslationReader& operator=(const TranslationReader&) = delete;

    // Reads a translation file; nothing when `text` is not a valid one.
    std::optional<Translation> read(std::string_view text, std::string_view default_id,
                                    std::string_view default_name);
    // The same for text already followed by at least padding() readable bytes
    // (capacity counts them), which spares the copy.
    std::optional<Translation> read_padded(const char* data, std::size_t size, std::size_t capacity,
                                           std::string_view default_id, std::string_view default_name);

    static std::size_t padding() noexcept;

private:
    std::optional<Translation> read_copy(std::string_view text, std::string_view default_id,
                                         std::string_view default_name);
    struct State;  // the parser and the input buffer
    std::unique_ptr<State> state_;
};

}  // namespace tolvi
