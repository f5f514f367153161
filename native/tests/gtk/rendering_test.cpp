// The rendering probe on made-up device folders: which machines count as
// software-only, so that their web views draw with the CPU.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/rendering.hpp"

namespace kelvara::host::gtk {
namespace {

namespace fs = std::filesystem;

// A "/dev/dri" and a "/sys/class/drm" with the given render nodes, each
// linked to its driver (an empty driver: the link is missing).
struct FakeDevices {
    fs::path root;
    explicit FakeDevices(const std::vector<std::pair<std::string, std::string>>& nodes) {
        root = fs::temp_directory_path() / ("kvr-rendering-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys" / "drivers");
        std::ofstream(root / "dev" / "card0").put('\n');  // a display node, not a render node
        for (const auto& [node, driver] : nodes) {
            std::ofstream(root / "dev" / node).put('\n');
            fs::create_directories(root / "sys" / node / "device");
            if (!driver.empty()) {
                fs::create_directories(root / "sys" / "drivers" / driver);
                fs::create_directory_symlink(root / "sys" / "drivers" / driver, root / "sys" / node / "device" / "driver");
            }
        }
    }
    ~FakeDevices() { fs::remove_all(root); }
    RenderingProbe probe() const { return probe_rendering(root / "dev", root / "sys"); }
};

// Sets or clears an environment variable for one scope.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = ::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value, 1); else ::unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1); else ::unsetenv(name.c_str());
    }
};

TEST(Rendering, SoftwareOnlyWhereNoRealGpuRenders) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> nodes;
        const char* libgl_always_software;
        const char* gallium_driver;
        bool software;
    };
    const Case cases[] = {
        {"no render node at all", {}, nullptr, nullptr, true},
        {"a GPU", {{"renderD128", "i915"}}, nullptr, nullptr, false},
        {"only the virtual GEM device", {{"renderD128", "vgem"}}, nullptr, nullptr, true},
        {"a virtual device beside a GPU", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, nullptr, nullptr, false},
        {"a node whose driver cannot be read", {{"renderD128", ""}}, nullptr, nullptr, false},
        {"a GPU, software asked for", {{"renderD128", "i915"}}, "1", nullptr, true},
        {"a GPU, software switched off again", {{"renderD128", "i915"}}, "0", nullptr, false},
        {"a GPU, llvmpipe asked for", {{"renderD128", "i915"}}, nullptr, "llvmpipe", true},
        {"a GPU, a hardware gallium driver named", {{"renderD128", "radeonsi"}}, nullptr, "radeonsi", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EnvVar a("LIBGL_ALWAYS_SOFTWARE", c.libgl_always_software);
        EnvVar b("GALLIUM_DRIVER", c.gallium_driver);
        FakeDevices devices(c.nodes);
        EXPECT_EQ(software_rendering_only(devices.probe()), c.software);
    }
}

TEST(Rendering, ProbeNamesTheDriverOfEachRenderNode) {
    EnvVar a("LIBGL_ALWAYS_SOFTWARE", nullptr);
    EnvVar b("GALLIUM_DRIVER", nullptr);
    FakeDevices devices({{"renderD129", "amdgpu"}, {"renderD128", "vgem"}});
    const RenderingProbe p = devices.probe();
    EXPECT_EQ(p.render_node_drivers, (std::vector<std::string>{"amdgpu", "vgem"}));
    EXPECT_FALSE(p.software_requested);
    // A missing device folder is a machine without render nodes.
    EXPECT_TRUE(probe_rendering(devices.root / "absent", devices.root / "sys").render_node_drivers.empty());
}

}  // namespace
}  // namespace kelvara::host::gtk
