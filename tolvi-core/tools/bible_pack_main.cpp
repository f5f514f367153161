// kvr-bible-pack <translation file> <pack> <built-in id>
//
// Reads a built-in translation's file as the program reads a translation
// file (a file without an id or a name takes the built-in table's) and writes
// its packed form, which the build then embeds in the program. Fails (exit 1) on a file
// the program would refuse, so that a broken built-in text stops the build.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bible_pack.hpp"
#include "tolvi/bible.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kvr-bible-pack <translation file> <pack> <built-in id>\n";
        return 2;
    }
    const tolvi::BuiltinTranslation* builtin = nullptr;
    for (const auto& b : tolvi::kBuiltinTranslations) {
        if (b.id == argv[3]) builtin = &b;
    }
    if (builtin == nullptr) {
        std::cerr << "kvr-bible-pack: " << argv[3] << " is not a built-in translation\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cerr << "kvr-bible-pack: cannot read " << argv[1] << "\n";
        return 1;
    }
    const auto translation = tolvi::Translation::from_json(text.str(), builtin->id, builtin->name);
    if (!translation) {
        std::cerr << "kvr-bible-pack: " << argv[1] << " is not a valid translation file\n";
        return 1;
    }
    const std::string pack = tolvi::pack_translation(*translation);
    if (pack.empty()) {
        std::cerr << "kvr-bible-pack: " << argv[1] << " is too large to pack\n";
        return 1;
    }
    {
        // Unchanged bytes are left alone, so that a rebuilt tool does not
        // make the build embed and link the same packs again.
        std::ifstream existing(argv[2], std::ios::binary);
        std::ostringstream before;
        before << existing.rdbuf();
        if (existing && before.str() == pack) return 0;
    }
    const std::string temporary = std::string(argv[2]) + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(pack.data(), static_cast<std::streamsize>(pack.size()));
        out.close();
        if (!out) {
            std::cerr << "kvr-bible-pack: cannot write " << temporary << "\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << "kvr-bible-pack: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
