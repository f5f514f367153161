#include "host/gtk/rendering.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kelvara::host::gtk {

namespace {

// Render nodes that the kernel offers without any GPU behind them.
constexpr std::array<std::string_view, 2> kVirtualDrivers = {"vgem", "vkms"};

// Mesa's software rasterisers, as GALLIUM_DRIVER names them.
constexpr std::array<std::string_view, 3> kSoftwareGallium = {"llvmpipe", "softpipe", "swrast"};

bool set_and_not_zero(const char* value) {
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace

RenderingProbe probe_rendering(const std::filesystem::path& dev_dri, const std::filesystem::path& sys_class_drm) {
    RenderingProbe probe;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dev_dri, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("renderD")) continue;
        // "/sys/class/drm/renderD128/device/driver" links to the driver's folder.
        std::error_code link_ec;
        auto driver = std::filesystem::read_symlink(sys_class_drm / name / "device" / "driver", link_ec);
        probe.render_node_drivers.push_back(link_ec ? std::string() : driver.filename().string());
    }
    std::sort(probe.render_node_drivers.begin(), probe.render_node_drivers.end());
    const char* gallium = std::getenv("GALLIUM_DRIVER");
    probe.software_requested =
        set_and_not_zero(std::getenv("LIBGL_ALWAYS_SOFTWARE")) ||
        (gallium != nullptr && std::find(kSoftwareGallium.begin(), kSoftwareGallium.end(), gallium) !=
                                   kSoftwareGallium.end());
    return probe;
}

bool software_rendering_only(const RenderingProbe& probe) {
    if (probe.software_requested) return true;
    // A node whose driver cannot be read is taken for a real GPU: guessing
    // "software" there would slow a machine that has one.
    return std::all_of(probe.render_node_drivers.begin(), probe.render_node_drivers.end(),
                       [](const std::string& driver) {
                           return !driver.empty() && std::find(kVirtualDrivers.begin(), kVirtualDrivers.end(),
                                                               driver) != kVirtualDrivers.end();
                       });
}

}  // namespace kelvara::host::gtk
