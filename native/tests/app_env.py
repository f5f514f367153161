"""Folders and environment for running the real program in tests: a fresh
home of its own per case, and otherwise the environment users run it with.
Nothing here chooses how the web views draw: the program decides that
itself, as it does for users."""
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
        # No accessibility bus on a virtual display.
        NO_AT_BRIDGE="1",
        GTK_A11Y="none",
    )
    if display_name:
        env["DISPLAY"] = display_name
    return env
