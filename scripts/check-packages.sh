#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh made: the files each one holds, their
# dependencies (no Qt for sortwell-cli), the version, the manual pages, lintian, and that the
# programs run from the unpacked files, the window finding its browser module where it is
# installed.
# usage: scripts/check-packages.sh [PACKAGE_DIR]   (default build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/packages}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

one_package() {
    local matches=("$dir"/"$1"_*.deb)
    [ ${#matches[@]} -eq 1 ] && [ -f "${matches[0]}" ] || { echo "no single $1 package in $dir" >&2; exit 1; }
    echo "${matches[0]}"
}
cli_deb=$(one_package sortwell-cli)
app_deb=$(one_package sortwell)

version=$(sed -n 's/^project(Sortwell VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Control fields ---------------------------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$cli_deb" "$app_deb"; do
    name=$(field "$deb" Package)
    [ "$(field "$deb" Version)" = "$version-1" ] || fail "$name: version $(field "$deb" Version), not $version-1"
    for f in Maintainer Section Homepage Description Depends; do
        [ -n "$(field "$deb" "$f")" ] || fail "$name: no $f field"
    done
done
cli_depends=$(field "$cli_deb" Depends)
app_depends=$(field "$app_deb" Depends)
echo "sortwell-cli depends on: $cli_depends"
echo "sortwell depends on: $app_depends"
grep -qi 'qt' <<<"$cli_depends" && fail "sortwell-cli depends on Qt: $cli_depends"
grep -q 'libc6' <<<"$cli_depends" || fail "sortwell-cli: computed dependencies missing (no libc6)"
for dep in libqt6widgets6 libqt6webenginewidgets6 qt6-qpa-plugins qt6-translations-l10n; do
    grep -q "$dep" <<<"$app_depends" || fail "sortwell does not depend on $dep"
done
grep -q 'sortwell-cli' <<<"$app_depends" && fail "sortwell depends on sortwell-cli, which it does not run"

# --- Files ------------------------------------------------------------------------------------
expect_files() {
    local deb=$1
    shift
    local listing
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for file in "$@"; do
        grep -qxF "./$file" <<<"$listing" || fail "$(basename "$deb") lacks /$file"
    done
}
expect_files "$cli_deb" \
    usr/bin/sortwell-cli \
    usr/share/man/man1/sortwell-cli.1.gz \
    usr/share/bash-completion/completions/sortwell-cli \
    usr/share/zsh/vendor-completions/_sortwell-cli \
    usr/share/doc/sortwell-cli/copyright \
    usr/share/doc/sortwell-cli/changelog.Debian.gz
icons=(usr/share/icons/hicolor/scalable/apps/sortwell.svg)
for size in 16 22 24 32 48 64 128 256; do
    icons+=("usr/share/icons/hicolor/${size}x${size}/apps/sortwell.png")
done
expect_files "$app_deb" \
    usr/bin/sortwell \
    "usr/lib/$multiarch/sortwell/libsortwell-browser.so" \
    "usr/lib/$multiarch/sortwell/sortwell-banner" \
    usr/share/applications/sortwell.desktop \
    usr/share/man/man1/sortwell.1.gz \
    usr/share/doc/sortwell/copyright \
    usr/share/doc/sortwell/changelog.Debian.gz \
    "${icons[@]}"
if dpkg-deb -c "$cli_deb" | awk '{print $6}' | grep -Eq 'sortwell-browser|sortwell-banner|/sortwell$|applications'; then
    fail "sortwell-cli holds files of the desktop application"
fi

dpkg-deb -x "$cli_deb" "$work/root"
dpkg-deb -x "$app_deb" "$work/root"
root=$work/root

# No Qt library is loaded by the command-line tool, whatever the control file says.
if readelf -d "$root/usr/bin/sortwell-cli" | grep -i 'NEEDED.*qt'; then
    fail "sortwell-cli links Qt"
fi
for size in 16 22 24 32 48 64 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/sortwell.png" |
        grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not $size×$size"
done

# --- Manual pages -----------------------------------------------------------------------------
for page in "$root"/usr/share/man/man1/*.1.gz; do
    for locale in C C.UTF-8; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$(basename "$page") in $locale: $warnings"
    done
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" | grep -qF "Sortwell $version" ||
        fail "$(basename "$page") does not name version $version"
done

# --- The programs, run from the unpacked files --------------------------------------------------
cli_version=$("$root/usr/bin/sortwell-cli" --version)
[ "$cli_version" = "sortwell-cli $version" ] || fail "sortwell-cli --version says \"$cli_version\""
printf 'b@x.com\na@x.com\nb@x.com\n' >"$work/in.txt"
"$root/usr/bin/sortwell-cli" -q --dedupe --order ascending -o "$work/out.txt" "$work/in.txt" 2>/dev/null
printf 'a@x.com\r\nb@x.com\r\n' >"$work/expected.txt"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "sortwell-cli wrote a wrong result"

# The window, on a private X server, starts the banner's helper from where the package puts it
# (which loads the browser module beside it) and shows a page; it quits once the page has loaded,
# and the helper goes with it.
if command -v xvfb-run >/dev/null; then
    export QTWEBENGINE_DISABLE_SANDBOX=1  # as root, and in containers without user namespaces
    banner=$(env -u SORTWELL_BROWSER_MODULE QT_QPA_PLATFORM=xcb \
        SORTWELL_BANNER_URL="data:text/html,<p>banner</p>" \
        SORTWELL_LAUNCH_NS="$(date +%s%N)" SORTWELL_EXIT_AFTER_BANNER=1 \
        timeout 180 xvfb-run -a -s '-screen 0 1280x1024x24' \
        "$root/usr/bin/sortwell" --disable-gpu 2>&1 || true)
    grep -q 'banner: page loaded' <<<"$banner" ||
        fail "the unpacked window did not show its banner: $banner"
    for _ in $(seq 50); do
        pgrep -f "$root/usr/lib/$multiarch/sortwell/sortwell-banner" >/dev/null || break
        sleep 0.1
    done
    if pgrep -f "$root/usr/lib/$multiarch/sortwell/sortwell-banner" >/dev/null; then
        fail "the banner's helper outlived the window"
    fi
fi

# --- lintian ------------------------------------------------------------------------------------
# Warnings kept on purpose are listed, with the reasons, in the README ("Packages").
lintian_out=$(lintian --fail-on error --allow-root --tag-display-limit 0 "$cli_deb" "$app_deb" 2>&1) ||
    fail "lintian reports errors"
[ -z "$lintian_out" ] || echo "$lintian_out"

if [ "$failures" -ne 0 ]; then
    echo "$failures package check(s) failed" >&2
    exit 1
fi
echo "packages checked: $(basename "$cli_deb") $(basename "$app_deb")"
