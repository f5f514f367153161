#!/bin/sh
# Runs the Secret Service tests against a fresh, unlocked gnome-keyring in the
# D-Bus session that dbus-run-session made for us. Everything the daemon keeps
# goes into a temporary home that is removed afterwards. Where the daemon
# cannot start, the tests themselves report SKIPPED.
set -u
tests="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
# Services the bus starts on demand get the temporary home as well.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
    >/dev/null 2>&1 || true
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
    # --unlock reads the password of the login keyring (made on first use)
    # from standard input; the daemon stays up until the session bus ends.
    printf 'kelvara-keyring-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
else
    echo "gnome-keyring-daemon is not installed"
fi
KVR_KEYRING_TEST=1 "$tests" --gtest_filter='SecretsKeyring*'
