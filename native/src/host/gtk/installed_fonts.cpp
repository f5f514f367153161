#include "host/gtk/installed_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace kelvara::host::gtk {
namespace {

std::string lower(const char* s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::unique_ptr<InstalledFonts> InstalledFonts::load() {
    // The process's own configuration, loaded here if nothing has loaded it
    // yet: the text layout of the windows uses the same one, so the files
    // and caches are read once for both.
    FcConfig* config = FcConfigReference(nullptr);
    if (!config) return nullptr;
    return std::make_unique<InstalledFonts>(config);
}

InstalledFonts::InstalledFonts(FcConfig* config) : config_(config) {}

// Gives back this object's reference: a configuration made for it goes, the
// process's own stays.
InstalledFonts::~InstalledFonts() { FcConfigDestroy(config_); }

bool InstalledFonts::has(const std::string& family) {
    if (auto it = known_.find(family); it != known_.end()) return it->second;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    // The names that stand for the one asked for: itself, the one the
    // configuration put first, and those it put in with a strong or "same"
    // binding.
    std::vector<std::string> standing{lower(family.c_str())};
    FcChar8* first = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &first) == FcResultMatch) {
        standing.push_back(lower(reinterpret_cast<const char*>(first)));
    }
    FcPatternIter iter;
    FcPatternIterStart(pattern, &iter);
    if (FcPatternIterIsValid(pattern, &iter)) {
        do {
            if (std::strcmp(FcPatternIterGetObject(pattern, &iter), FC_FAMILY) != 0) continue;
            const int count = FcPatternIterValueCount(pattern, &iter);
            for (int i = 0; i < count; ++i) {
                FcValue value;
                FcValueBinding binding;
                if (FcPatternIterGetValue(pattern, &iter, i, &value, &binding) != FcResultMatch) continue;
                if (value.type == FcTypeString &&
                    (binding == FcValueBindingStrong || binding == FcValueBindingSame)) {
                    standing.push_back(lower(reinterpret_cast<const char*>(value.u.s)));
                }
            }
        } while (FcPatternIterNext(pattern, &iter));
    }

    bool found = false;
    FcResult result;
    if (FcPattern* match = FcFontMatch(config_, pattern, &result)) {
        FcChar8* name = nullptr;
        for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            const std::string got = lower(reinterpret_cast<const char*>(name));
            for (const auto& s : standing) found = found || s == got;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    known_[family] = found;
    return found;
}

}  // namespace kelvara::host::gtk
