#!/usr/bin/env bash
# Makes the Debian package from this build with cpack (no rebuild), checks its control data,
# unpacks it into a temporary root and runs the packaged programs from there: pictavo-cli's --help
# and one apply, and the window as the desktop entry's Exec line starts it with a file argument.
#   package_test.sh BUILD_DIR VERSION PHOTO
# Exits 77 (skipped) without dpkg-deb, or without dpkg-shlibdeps (dpkg-dev), which cpack needs.
set -uo pipefail
build=$1 version=$2 photo=$3
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
failed=0
fail() { echo "FAIL: $*"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/out/pictavo_*.deb)
[ -f "${debs[0]}" ] || { ls "$work/out"; echo "FAIL: no pictavo_*.deb"; exit 1; }
deb=${debs[0]}

# Control data: the version of the project, and dependencies found from the shared libraries.
[ "$(dpkg-deb -f "$deb" Package)" = pictavo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6core6 libqt6gui6 libzip libpng16 libc6 qt6-image-formats-plugins; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
for file in usr/bin/pictavo-cli usr/share/bash-completion/completions/pictavo-cli \
  usr/share/man/man1/pictavo-cli.1; do
  [ -f "$root/$file" ] || fail "$file is not in the package"
done
# Nothing but the installed tree: no build tools, no tests.
unexpected=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -E '^\./usr/(bin/pictavo(-cli)?|share/.*)$|/$')
[ -z "$unexpected" ] && [ -z "$(dpkg-deb -c "$deb" | grep -E 'generator|renderer|test_')" ] ||
  fail "unexpected files: $unexpected"

# The programs link the system's libraries only: no path into the build, nothing missing.
cli=$root/usr/bin/pictavo-cli
missing=$(ldd "$cli" | grep "not found")
[ -z "$missing" ] || fail "pictavo-cli: $missing"
if readelf -d "$cli" | grep -q -E 'RPATH|RUNPATH'; then fail "pictavo-cli keeps a run path"; fi

"$cli" --help >"$work/help.txt" 2>&1 || fail "packaged pictavo-cli --help failed"
grep -q "pictavo-cli apply" "$work/help.txt" || fail "--help shows no apply"
"$cli" apply --effect 100 --seed 1 "$photo" "$work/sketch.png" 2>"$work/apply.log" ||
  { cat "$work/apply.log"; fail "packaged apply failed"; }
[ "$(head -c 8 "$work/sketch.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "apply wrote no PNG"

if [ -f "$root/usr/bin/pictavo" ]; then
  share=$root/usr/share
  for file in applications/pictavo.desktop icons/hicolor/scalable/apps/pictavo.svg \
    man/man1/pictavo.1 metainfo/org.pictavo.Pictavo.metainfo.xml; do
    [ -f "$share/$file" ] || fail "share/$file is not in the package"
  done
  for size in 16 22 24 32 48 64 128 256 512; do
    png=$share/icons/hicolor/${size}x${size}/apps/pictavo.png
    [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "icon $png"
  done
  missing=$(ldd "$root/usr/bin/pictavo" | grep "not found")
  [ -z "$missing" ] || fail "pictavo: $missing"

  # The desktop entry's Exec line, with the packaged program and a picture for %F: the window
  # opens that picture. A hidden option grabs the window and quits; a plain red picture is easy
  # to find in the grab.
  exec_line=$(sed -n 's/^Exec=//p' "$share/applications/pictavo.desktop")
  [ "${exec_line%% *}" = pictavo ] && [[ $exec_line == *%F* ]] || fail "Exec=$exec_line"
  convert -size 1200x900 xc:'#E01010' "$work/red picture.jpg"
  read -r -a argv <<<"$exec_line"
  args=()
  for arg in "${argv[@]:1}"; do
    [ "$arg" = %F ] && args+=("$work/red picture.jpg") || args+=("$arg")
  done
  QT_QPA_PLATFORM=offscreen timeout 60 "$root/usr/bin/pictavo" "${args[@]}" \
    --screenshot "$work/window.png" --screenshot-delay 200 >"$work/window.log" 2>&1 ||
    { cat "$work/window.log"; fail "the packaged window did not start and quit"; }
  red=$(convert "$work/window.png" -fuzz 12% -fill black +opaque '#E01010' -fill white -opaque '#E01010' \
    -format '%[fx:mean]' info: 2>/dev/null)
  awk -v r="${red:-0}" 'BEGIN { exit !(r > 0.2) }' || fail "the window does not show the picture (red share $red)"
fi

[ $failed -eq 0 ] && echo "package $(basename "$deb") checked"
exit $failed
