// The compiled application context: the fixed description of the application
// the window host reads once at start.
#pragma once

#include "host/host.hpp"

namespace kelvara::app {

// The content-security policy of our pages: only our own scripts (served
// from the app scheme, and those whose digests the asset table lists) run.
std::string content_security_policy(const host::AssetTable& assets);

// The policy of scripts that run as workers (sent with every script; a page's
// own scripts are bound by the page policy instead).
std::string worker_content_security_policy();

// Identity, the two windows, the asset scope, the grant of framework
// operations and the build settings, with `assets` as the page files.
host::AppContext build_app_context(host::AssetTable assets);

}  // namespace kelvara::app
