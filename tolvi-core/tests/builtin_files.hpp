// The built-in translations' files as the build reads them (the program
// carries their packed form).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "tolvi/bible.hpp"

namespace tolvi::testing_files {

inline std::string builtin_file(std::size_t i) {
    std::ifstream in(std::string(TOLVI_BIBLES) + "/" + std::string(kBuiltinTranslations.at(i).id) + ".json",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tolvi::testing_files
