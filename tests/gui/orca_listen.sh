#!/usr/bin/env bash
# Listens to the window with the Orca screen reader, as a person who cannot see it would:
# JOBS jobs of LINES lines each, every one in a window of its own (the job helper starts it
# once its window is up and the start file exists), on a private X server with a window
# manager and a private accessibility bus. Speech goes to speech-dispatcher and from there to
# a sound device that drops it; what Orca said is the `SPEECH OUTPUT` lines of its debug log,
# printed at the end, and each "完成!" is counted.
#
#   tests/gui/orca_listen.sh JOB_HELPER [LINES] [JOBS]
# A manual check (not run by ctest): it needs orca, speech-dispatcher and espeak-ng.
set -euo pipefail
helper=$(realpath "$1") lines=${2:-3000000} jobs=${3:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${KEEP_ORCA_LOG:-}" ] && cp "$work/orca.log" "$KEEP_ORCA_LOG"; rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME/.config/speech-dispatcher" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Without a sound card, speech goes to ALSA's null device (Orca stops speaking otherwise).
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"
printf 'AudioOutputMethod "alsa"\nDefaultModule espeak-ng\nAddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\nDefaultLanguage "zh"\n' \
  > "$HOME/.config/speech-dispatcher/speechd.conf"
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "user%d@example.com\r\n", i }' > "$work/big.txt"

display=:$((70 + RANDOM % 20))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
helper=$1 work=$2 jobs=$3
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
dbus-send --session --type=method_call --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
orca --replace --debug-file="$work/orca.log" >/dev/null 2>&1 &
orca_pid=$!
# Orca is ready once it has spoken its welcome.
for _ in $(seq 300); do grep -q 'SPEECH OUTPUT' "$work/orca.log" 2>/dev/null && break; sleep 0.1; done
for job in $(seq "$jobs"); do
  rm -f "$work/start" "$work/out.txt"
  SORTWELL_WEB_HOST="" SORTWELL_BROWSER_MODULE=/nonexistent QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$helper" "$work/big.txt" "$work/out.txt" "$work/start" &
  app=$!
  sleep 3  # the window is up and Orca has read it
  echo "== job $job" >> "$work/marks"
  touch "$work/start"
  before=$(grep -c '完成!' "$work/orca.log" || true)
  for _ in $(seq 600); do
    [ "$(grep -c '完成!' "$work/orca.log" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 2  # what Orca says after the end
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
done
kill "$orca_pid" 2>/dev/null || true
INNER
chmod +x "$work/inner.sh"
dbus-run-session -- "$work/inner.sh" "$helper" "$work" "$jobs"
grep -a 'SPEECH OUTPUT\|DELUGE' "$work/orca.log" | sed 's/^.*SPEECH OUTPUT: //' > "$work/spoken.txt" || true
cat "$work/spoken.txt"
echo "---"
echo "\"完成!\" spoken $(grep -c '完成!' "$work/spoken.txt" || true) times in $jobs jobs;" \
  "floods: $(grep -c DELUGE "$work/spoken.txt" || true)"
