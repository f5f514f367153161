// The stock-background catalogue the pages ship, read back from the embedded
// assets exactly as the program serves it: every entry must be one that the
// download command accepts and the picker can draw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "host/assets.hpp"
#include "lib/media/fetch_background.hpp"

namespace kelvara::media {
namespace {

using nlohmann::ordered_json;

// A missing asset gives a JSON null, and text that cannot be parsed gives a discarded value
// because exceptions are switched off. Neither is an array, so the caller's first assertion
// catches both.
ordered_json shipped_manifest() {
    host::AssetServer server(host::embedded_assets());
    auto body = server.get("/backgrounds/manifest.json");
    if (!body) return nullptr;
    return ordered_json::parse(body->bytes, nullptr, false);
}

TEST(StockManifest, EveryEntryIsOneTheDownloadCommandAndThePickerAccept) {
    const auto manifest = shipped_manifest();
    ASSERT_TRUE(manifest.is_array()) << "the embedded manifest is missing or not a JSON array";
    ASSERT_EQ(manifest.size(), 80u);

    // The order matters as well as the names: the ordered JSON type keeps keys as they stand in
    // the manifest, and the two lists are compared position by position.
    const std::vector<std::string> fields{"id",          "kind",    "title",      "creator",  "creatorUrl",
                                          "sourceUrl",   "downloadUrl", "license", "licenseUrl", "thumbUrl"};
    const StockSources sources;  // the program's own two hosts
    const std::regex id_form(R"(pexels-(photo|video)-([0-9]+))");
    // The patterns must match a whole address, so an extra or reordered query parameter fails.
    // Their first group is the number later compared with the id. Photos ask for 1920 by 1080 and
    // their thumbnails for 400 by 225, the same 16:9 shape.
    const std::regex photo_file(R"(https://images\.pexels\.com/photos/([0-9]+)/[A-Za-z0-9._-]+\.jpeg\?auto=compress&cs=tinysrgb&w=1920&h=1080&fit=crop)");
    const std::regex photo_thumb(R"(https://images\.pexels\.com/photos/([0-9]+)/[A-Za-z0-9._-]+\.jpeg\?auto=compress&cs=tinysrgb&w=400&h=225&fit=crop)");
    const std::regex clip_file(R"(https://videos\.pexels\.com/video-files/([0-9]+)/[A-Za-z0-9._-]+\.mp4)");
    const std::regex clip_thumb(R"(https://images\.pexels\.com/videos/([0-9]+)/[A-Za-z0-9._-]+\.jpe?g\?auto=compress&cs=tinysrgb&w=400)");
    // The number is the digits after the last hyphen: a page ending in blue-sky-2-123/ gives 123,
    // with the 2 left in the name part.
    const std::regex page(R"(https://www\.pexels\.com/(photo|video)/[a-z0-9-]+-([0-9]+)/)");
    const std::regex creator(R"(https://www\.pexels\.com/@[A-Za-z0-9._-]+)");

    std::set<std::string> ids;
    int photos = 0;
    int clips = 0;
    bool clips_started = false;
    for (const auto& e : manifest) {
        ASSERT_TRUE(e.is_object());
        const std::string id = e.value("id", "");
        SCOPED_TRACE(id);
        std::vector<std::string> keys;
        for (const auto& [k, v] : e.items()) {
            keys.push_back(k);
            EXPECT_TRUE(v.is_string()) << k;
            if (v.is_string()) {
                EXPECT_FALSE(v.get<std::string>().empty()) << k;
            }
        }
        EXPECT_EQ(keys, fields);
        // Reading a missing key from a constant object is not allowed, so an entry with other keys
        // is reported above and then skipped before the lookups below.
        if (keys != fields) continue;

        EXPECT_TRUE(is_stock_id(id));
        // The insertion reports false when the id is already in the set, which is how a repeat is
        // found.
        EXPECT_TRUE(ids.insert(id).second) << "duplicate id";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, id_form));
        const std::string number = m[2];
        const bool video = e["kind"] == "video";
        EXPECT_TRUE(video || e["kind"] == "image");
        EXPECT_EQ(m[1] == "video", video);
        // Photos first, then clips: each tab shows its kind in this order.
        if (video) clips_started = true;
        EXPECT_TRUE(video || !clips_started) << "a photo after the clips";
        (video ? clips : photos)++;

        // The addresses are copied into named strings because the match results point into the
        // text they were made from, so that text must stay alive while the groups are read.
        const std::string download = e["downloadUrl"];
        const std::string thumb = e["thumbUrl"];
        EXPECT_TRUE(is_allowed_stock_url(download, sources));
        EXPECT_TRUE(download.starts_with(video ? sources.video_prefix : sources.image_prefix));
        // Holds for clips as well, since their preview is a still picture served from the image
        // host.
        EXPECT_TRUE(thumb.starts_with(sources.image_prefix));
        std::smatch d;
        std::smatch t;
        ASSERT_TRUE(std::regex_match(download, d, video ? clip_file : photo_file)) << download;
        ASSERT_TRUE(std::regex_match(thumb, t, video ? clip_thumb : photo_thumb)) << thumb;
        // The id, the file, the thumbnail and the page must agree on one number. For
        // pexels-photo-123 the paths contain /photos/123/ and the page ends in -123/, so a
        // mixed-up entry is caught.
        EXPECT_EQ(d[1], number);
        EXPECT_EQ(t[1], number);

        const std::string source = e["sourceUrl"];
        std::smatch p;
        ASSERT_TRUE(std::regex_match(source, p, page)) << source;
        EXPECT_EQ(p[1], video ? "video" : "photo");
        EXPECT_EQ(p[2], number);
        EXPECT_TRUE(std::regex_match(e["creatorUrl"].get<std::string>(), creator));
        EXPECT_EQ(e["license"], "Pexels License");
        EXPECT_EQ(e["licenseUrl"], "https://www.pexels.com/license/");
    }
    // Skipped entries are not counted, so these totals also fail if an entry had the wrong keys.
    // Together they make up the 80 asserted at the start.
    EXPECT_EQ(photos, 40);
    EXPECT_EQ(clips, 40);
}

}  // namespace
}  // namespace kelvara::media
