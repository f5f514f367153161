// The built-in translations' files as the build reads them (the program
// carries their packed form).
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tolvi/bible.hpp"

namespace tolvi::testing_files {

// Throws when the file cannot be read: a test must fail, not go on with no text.
inline std::string builtin_file(std::size_t i) {
    const std::string path = std::string(TOLVI_BIBLES) + "/" + std::string(kBuiltinTranslations.at(i).id) + ".json";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) throw std::runtime_error("cannot read " + path);
    return text.str();
}

}  // namespace tolvi::testing_files
