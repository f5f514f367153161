// How the web views draw on this machine. On a machine whose only OpenGL is
// a software rasteriser (no graphics card, or a virtual one without 3D), the
// GPU path of WebKit costs start-up time and memory and gains nothing: the
// views then draw with the CPU, and this process leaves OpenGL alone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvara::host::gtk {

struct RenderingProbe {
    // The kernel drivers behind the DRM render nodes ("/dev/dri/renderD*").
    std::vector<std::string> render_node_drivers;
    // The user asked Mesa for software rendering (LIBGL_ALWAYS_SOFTWARE, or
    // GALLIUM_DRIVER naming a software rasteriser).
    bool software_requested = false;
};

// Looks at the render nodes under `dev_dri` and their drivers under
// `sys_class_drm`, and at the environment. Loads no graphics library.
RenderingProbe probe_rendering(const std::filesystem::path& dev_dri = "/dev/dri",
                               const std::filesystem::path& sys_class_drm = "/sys/class/drm");

// True when the probe finds no render node of a real GPU: none at all, only
// the kernel's virtual ones (vgem, vkms), or software rendering asked for.
bool software_rendering_only(const RenderingProbe& probe);

}  // namespace kelvara::host::gtk
