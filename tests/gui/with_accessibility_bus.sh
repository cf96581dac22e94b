#!/bin/sh
# Runs a command with an accessibility bus of its own, as a desktop session has one: a private
# session bus (dbus-run-session), the accessibility bus launched on it and switched on. The
# bus and its launcher end with the command; exits with the command's status.
set -eu
if [ -z "${SORTWELL_A11Y_INNER:-}" ]; then
    # A runtime folder of its own: the accessibility bus's socket is made there (without one,
    # in ~/.cache/at-spi/bus), and two tests side by side would take each other's.
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    set +e
    SORTWELL_A11Y_INNER=1 XDG_RUNTIME_DIR="$runtime" dbus-run-session -- "$0" "$@"
    status=$?
    rm -rf "$runtime"
    exit "$status"
fi
# Asking for the address starts the launcher and waits until it answers. Programs find the
# bus through the session bus, as in a desktop session.
address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress | sed 's/^ *//')
[ -n "$address" ] || { echo "no accessibility bus" >&2; exit 1; }
# Switched on, as a screen reader's start does.
dbus-send --session --type=method_call --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null
set +e
"$@"
exit $?
