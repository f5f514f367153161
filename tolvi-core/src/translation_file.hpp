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

    // The same for text that stays valid and unchanged for the whole run (a
    // built-in text): verses without escapes point into it instead of
    // holding a copy.
    std::optional<Translation> read_lasting(const char* data, std::size_t size, std::size_t capacity,
                                            std::string_view default_id, std::string_view default_name);

    static std::size_t padding() noexcept;

private:
    std::optional<Translation> read_copy(std::string_view text, std::string_view default_id,
                                         std::string_view default_name, bool text_lasts);
    std::optional<Translation> read_in_place(const char* data, std::size_t size, std::size_t capacity,
                                             std::string_view default_id, std::string_view default_name,
                                             bool text_lasts);
    struct State;  // the parser and the input buffer
    std::unique_ptr<State> state_;
};

}  // namespace tolvi
