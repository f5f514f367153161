"""Folders and environment for running the real program in tests: a fresh
home of its own per case, and the variables that let the web view run on a
virtual display inside a container."""
import os
import shutil


def fresh_home(work, name):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    for sub in ("data", "cache", "config", "runtime"):
        os.makedirs(os.path.join(home, sub))
    os.chmod(os.path.join(home, "runtime"), 0o700)
    return home


def app_env(home, display_name=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
        # The web process sandbox cannot start as root in a container; tests only.
        WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
        LIBGL_ALWAYS_SOFTWARE="1",
        WEBKIT_DISABLE_DMABUF_RENDERER="1",
        NO_AT_BRIDGE="1",
        GTK_A11Y="none",
    )
    if display_name:
        env["DISPLAY"] = display_name
    return env
