// Which families count as installed, against font configurations made for
// the test over the DejaVu fonts alone.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/installed_fonts.hpp"

namespace kelvara::host::gtk {
namespace {

namespace fs = std::filesystem;

// Where the test's configurations keep their font cache; removed after the test.
const fs::path& cache_folder() {
    static const fs::path cache = fs::temp_directory_path() / ("kvr-fc-cache-" + std::to_string(::getpid()));
    return cache;
}

std::unique_ptr<InstalledFonts> fonts_with(const std::string& rules) {
    const fs::path& cache = cache_folder();
    const std::string xml = "<?xml version=\"1.0\"?><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                            cache.string() + "</cachedir>" + rules + "</fontconfig>";
    FcConfig* config = FcConfigCreate();
    EXPECT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
    EXPECT_TRUE(FcConfigBuildFonts(config));
    return std::make_unique<InstalledFonts>(config);
}

TEST(InstalledFonts, CountsWhatTheEngineWouldDrawWith) {
    ASSERT_TRUE(fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    struct Case {
        const char* rules;
        const char* family;
        bool want;
    };
    const std::vector<Case> cases = {
        {"", "DejaVu Sans", true},
        {"", "dejavu sans", true},
        {"", "DejaVu Serif", true},
        {"", "Liberation Sans", false},  // not in the folder: the best match is another family
        {"", "Inter", false},
        {"", "system-ui", false},
        // A metric-compatible stand-in, bound as the same font.
        {R"(<alias binding="same"><family>Segoe UI</family><accept><family>DejaVu Sans</family></accept></alias>)",
         "Segoe UI", true},
        {R"(<alias binding="strong"><family>Segoe UI</family><prefer><family>DejaVu Sans</family></prefer></alias>)",
         "Segoe UI", true},
        // Put in its place by the configuration.
        {R"(<match><test name="family"><string>Inter</string></test><edit name="family" mode="assign" binding="strong"><string>DejaVu Sans</string></edit></match>)",
         "Inter", true},
        {R"(<alias><family>Inter</family><prefer><family>DejaVu Sans</family></prefer></alias>)", "Inter", true},
        // Only a weak default after it: the engine passes over it.
        {R"(<alias><family>Inter</family><default><family>DejaVu Sans</family></default></alias>)", "Inter", false},
        {R"(<match><test name="family"><string>Inter</string></test><edit name="family" mode="append_last"><string>DejaVu Sans</string></edit></match>)",
         "Inter", false},
    };
    for (const auto& c : cases) {
        auto fonts = fonts_with(c.rules);
        EXPECT_EQ(fonts->has(c.family), c.want) << c.family << " with " << c.rules;
        // Asked again, the same answer.
        EXPECT_EQ(fonts->has(c.family), c.want) << c.family;
    }
    std::error_code ec;
    fs::remove_all(cache_folder(), ec);
}

}  // namespace
}  // namespace kelvara::host::gtk
