// The packed texts of the seven built-in translations, embedded at build
// time (see KvrEmbed.cmake); the build packs them with tools/bible_pack_main.cpp.
#include <array>
#include <string_view>

#include "tolvi/bible.hpp"

#define TOLVI_EMBED(name)                                  \
    extern "C" const char kvr_embed_##name##_begin[];      \
    extern "C" const char kvr_embed_##name##_end[];
TOLVI_EMBED(kjv)
TOLVI_EMBED(asv)
TOLVI_EMBED(web)
TOLVI_EMBED(bbe)
TOLVI_EMBED(bsb)
TOLVI_EMBED(lsv)
TOLVI_EMBED(fbv)
#undef TOLVI_EMBED

namespace tolvi {

#define TOLVI_PACK(name) \
    std::string_view(kvr_embed_##name##_begin, static_cast<std::size_t>(kvr_embed_##name##_end - kvr_embed_##name##_begin))

std::string_view builtin_pack(std::size_t i) {
    static const std::array<std::string_view, 7> packs = {
        TOLVI_PACK(kjv), TOLVI_PACK(asv), TOLVI_PACK(web), TOLVI_PACK(bbe),
        TOLVI_PACK(bsb), TOLVI_PACK(lsv), TOLVI_PACK(fbv),
    };
    return i < packs.size() ? packs[i] : std::string_view{};
}

#undef TOLVI_PACK

}  // namespace tolvi
