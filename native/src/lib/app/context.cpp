#include "lib/app/context.hpp"

#include "host/bridge.hpp"
#include "lib/build_info.hpp"
#include "lib/projector/projector.hpp"

namespace kelvara::app {

std::string content_security_policy(const host::AssetTable& assets) {
    std::string scripts = "'self'";
    for (auto digest : assets.script_digests) {
        scripts += ' ';
        scripts += digest;
    }
    // Media and pictures of the data folder come from the app's own loopback
    // asset server. Outside, pages read only the theme editor's registry,
    // whose theme documents pass the console's theme check before any value
    // is used, and show pictures of the stock-photo host: the small tiles of
    // the background catalogue and the stills of motion backgrounds (the
    // backgrounds themselves are downloaded by fetch_background), and the
    // video service's result pictures. The Media page's preview plays the
    // video service's streams from its media hosts, as yt-dlp found them,
    // on this computer only (downloads go through the native side), and the
    // song browser previews the music service's backing tracks from its own
    // host before they are downloaded.
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http://127.0.0.1:* https://images.pexels.com"
           " https://i.ytimg.com"
           "; media-src 'self' blob: http://127.0.0.1:* https://*.googlevideo.com https://tervinmusic.com"
           " https://*.tervinmusic.com; font-src 'self' data:"
           "; connect-src 'self' http://127.0.0.1:* https://tweakcn.com; worker-src 'self' blob:"
           "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string worker_content_security_policy() {
    // The embedding worker: its own bundled script, WebAssembly for the
    // library's runtime, and the model files from the model host (which
    // hands large files to its own download hosts). Nothing else.
    return "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'"
           "; connect-src 'self' https://huggingface.co https://*.huggingface.co https://*.hf.co";
}

host::AppContext build_app_context(host::AssetTable assets) {
    host::AppContext c;
    c.identifier = "com.kelvara.desktop";
    c.product_name = "Kelvara";
    c.version = kVersion;

    host::WindowDef console;
    console.label = "console";
    console.url = "index.html";
    console.title = "Kelvara \u00b7 Console";
    console.width = 1280;
    console.height = 820;
    console.min_width = 900;
    console.min_height = 600;
    // The console page's dark background (its "dark" design tokens).
    console.background = {10, 13, 18};
    host::WindowDef output = console;
    output.label = "output";
    output.url = "output.html";
    output.title = "Kelvara \u00b7 Output";
    output.width = 1280;
    output.height = 720;
    output.min_width = 640;
    output.min_height = 360;
    output.background = projector::kProjectorBackground;
    c.windows = {console, output};

    // The pages of the two configured windows may use the event and dialog
    // facilities; identification windows and anything else may not.
    c.grant.windows = {"console", "output"};
    c.grant.commands = {std::string(host::kEventListen),   std::string(host::kEventUnlisten),
                        std::string(host::kEventEmit),     std::string(host::kEventEmitTo),
                        std::string(host::kDialogOpen),    std::string(host::kDialogSave),
                        std::string(host::kDialogMessage), std::string(host::kDialogConfirm)};

    c.content_security_policy = content_security_policy(assets);
    c.worker_content_security_policy = worker_content_security_policy();
    c.assets = assets;
    return c;
}

}  // namespace kelvara::app
