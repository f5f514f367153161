/*
 * Fills the command table with rows that tie page arguments to the YouTube functions. A row gives
 * the name, run mode, result type and failure kind, then the parameters, then a body that takes
 * them in the same order. The bodies capture the shared config, so it lives as long as they do.
 */
#include "lib/youtube/youtube_commands.hpp"

#include "lib/youtube/download.hpp"
#include "lib/youtube/search_preview.hpp"
#include "lib/youtube/ytdlp_tools.hpp"

namespace kelvara::youtube {

void register_youtube_commands(CommandTable& table, std::shared_ptr<const Config> config) {
    using namespace kelvara::args;
    table.add({"install_ytdlp", RunMode::TaskBlocking, "null", kMayFail}, params(app()),
              [config](CommandContext& ctx) { return install_ytdlp(ctx.host(), *config); });
    table.add({"media_tools", RunMode::Ordered, "MediaTools", kNeverFails}, params(app()),
              [config](CommandContext&) { return media_tools(*config); });
    table.add({"youtube_search", RunMode::TaskBlocking, "YoutubeResult[]", kMayFail}, params(app(), args::text("query")),
              [config](CommandContext& ctx, std::string query) { return youtube_search(ctx.host(), *config, query); });
    table.add({"youtube_preview_url", RunMode::TaskBlocking, "PreviewStreams", kMayFail},
              params(app(), args::text("videoId")), [config](CommandContext& ctx, std::string id) {
                  return youtube_preview_url(ctx.host(), *config, id);
              });
    table.add({"youtube_download", RunMode::Main, "null", kMayFail},
              params(app(), args::text("videoId"), args::text("folder"), args::text("title"), args::text("channel")),
              [config](CommandContext& ctx, std::string id, std::string folder, std::string title,
                       std::string channel) {
                  // Passes the shared pointer itself where the other rows pass a reference, so the
                  // download can hold on to the config. The four texts share one type, so a
                  // swapped pair would still compile.
                  return youtube_download(ctx.host(), config, id, folder, std::move(title), std::move(channel));
              });
}

}  // namespace kelvara::youtube
