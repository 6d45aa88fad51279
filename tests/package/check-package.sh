#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks its control fields and files, unpacks it
# into a scratch root and starts the unpacked station there: its window must come up on the login
# page. Uses the test run's display ($DISPLAY, set by ./station test), else a virtual screen of
# its own.
#
#   check-package.sh BUILD
set -euo pipefail
BUILD=$(realpath "${1:?build folder}")

for tool in cpack dpkg-deb dpkg-shlibdeps xwininfo import identify; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (x11-utils has xwininfo, imagemagick import)"; exit 1; }
done

SCRATCH=$(mktemp -d /tmp/package-test.XXXXXX)
STATION_PID=
XVFB_PID=
cleanup() {
  [[ -z $STATION_PID ]] || kill "$STATION_PID" 2>/dev/null || true
  [[ -z $XVFB_PID ]] || kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

failures=0
not() { ! "$@"; }
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# ---- Build the package --------------------------------------------------------------------
cpack --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1 \
  || { cat "$SCRATCH/cpack.log"; echo "FAILED: cpack"; exit 1; }
debs=("$SCRATCH"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "FAILED: expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
echo "package: $(basename "$deb")"

# ---- Control fields -----------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
names_of() { tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | grep -v '^$' | sort -u; }
depends=$(field Depends)
echo "Depends: $depends"
check "package name" test "$(field Package)" = tavriner-vurovi
check "version" test "$(field Version)" = 0.2.0
check "architecture is the machine's" test "$(field Architecture)" = "$arch"
check "file name" test "$(basename "$deb")" = "tavriner-vurovi_0.2.0_$arch.deb"
build_only() { names_of <<<"$depends" | grep -E -- '-(dev|dbg)$|^(build-essential|cmake|ninja-build|pkg-config|gcc.*|g\+\+.*)$'; }
check "no build-only package among the dependencies" not build_only
for package in libwebkit2gtk-4.0-37 libgtk-3-0 libmariadb3 libudev1 libgpiod2 libsodium23 libcairo2 libdmtx0b libqrencode4; do
  check "depends on $package" grep -Eq "(^|, )$package( |,|$)" <<<"$depends"
done
check "the database server is only suggested" grep -q 'mariadb-server' <<<"$(field Suggests)"
check "the database server is not required" not grep -q mariadb-server <<<"$depends"

# ---- Files --------------------------------------------------------------------------------
ROOT=$SCRATCH/root
dpkg -x "$deb" "$ROOT"
for file in usr/bin/tavriner_vurovi usr/bin/station-db usr/bin/station-invoke usr/bin/cell-sim; do
  check "$file is a program" test -x "$ROOT/$file"
done
for file in usr/share/tavriner-vurovi/schema.sql usr/share/tavriner-vurovi/seed.sql \
  usr/share/tavriner-vurovi/station.conf.example usr/share/tavriner-vurovi/icons/brisol.svg \
  usr/share/icons/hicolor/scalable/apps/tavriner_vurovi.svg usr/share/applications/tavriner_vurovi.desktop \
  usr/share/tavriner-vurovi/autostart/tavriner-vurovi-kiosk.desktop usr/lib/systemd/user/tavriner-vurovi.service; do
  check "$file is there" test -s "$ROOT/$file"
done
for size in 16 24 32 48 64 128 256 512; do
  png=$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/tavriner_vurovi.png
  check "${size}x${size} icon is a PNG of that size" \
    test "$(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")"
done
ico=$ROOT/usr/share/tavriner-vurovi/icons/brisol.ico
check "brisol.ico is an icon file with 7 sizes" test "$(od -An -tx1 -N6 "$ico" | tr -d ' \n')" = 000001000700
check "the schema is the build's" cmp -s "$ROOT/usr/share/tavriner-vurovi/schema.sql" "$BUILD/../backend/db/schema.sql"
check "the example settings hold no password or salt" \
  not grep -Eq '^(password|password_salt)=.' "$ROOT/usr/share/tavriner-vurovi/station.conf.example"
service=$ROOT/usr/lib/systemd/user/tavriner-vurovi.service
check "the unit starts the station by its full path" grep -qx 'ExecStart=/usr/bin/tavriner_vurovi' "$service"
kiosk=$ROOT/usr/lib/systemd/system/tavriner-vurovi-kiosk.service
check "the kiosk unit runs the station alone under cage" \
  grep -qx 'ExecStart=/usr/bin/cage -d -- /usr/bin/tavriner_vurovi' "$kiosk"
check "the kiosk unit brings it back within half a second" grep -qx 'RestartSec=500ms' "$kiosk"
check "the kiosk account is made by sysusers" grep -q '^u tavriner-kiosk ' "$ROOT/usr/lib/sysusers.d/tavriner-vurovi.conf"
check "the kiosk unit starts after its lockdown" grep -qx 'After=tavriner-vurovi-kiosk-lockdown.service' "$kiosk"
lockdown=$ROOT/usr/lib/systemd/system/tavriner-vurovi-kiosk-lockdown.service
check "the lockdown goes with the kiosk" grep -qx 'StopWhenUnneeded=yes' "$lockdown"
check "the lockdown's program is there" test -x "$ROOT/usr/libexec/tavriner-vurovi/kiosk-lockdown"
check "the unit restarts it after an abnormal end" grep -qx 'Restart=on-failure' "$service"
check "the unit waits 2 s before a restart" grep -qx 'RestartSec=2' "$service"
check "the autostart entry starts the unit" grep -q 'systemctl --user start tavriner-vurovi.service' \
  "$ROOT/usr/share/tavriner-vurovi/autostart/tavriner-vurovi-kiosk.desktop"
if command -v desktop-file-validate >/dev/null; then
  check "desktop entries are valid" desktop-file-validate "$ROOT/usr/share/applications/tavriner_vurovi.desktop" \
    "$ROOT/usr/share/tavriner-vurovi/autostart/tavriner-vurovi-kiosk.desktop"
fi
missing_libraries() { ldd "$ROOT"/usr/bin/* | grep 'not found'; }
check "the programs find every library they link" not missing_libraries
station_db_usage=$("$ROOT/usr/bin/station-db" 2>&1 || true)
check "station-db runs from the package" grep -q '^usage: station-db init' <<<"$station_db_usage"

# ---- The unpacked station opens its window on the login page ----------------------------
if [[ -z ${DISPLAY:-} ]]; then
  fifo=$SCRATCH/xvfb.fifo
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r number <"$fifo"
  export DISPLAY=:$number
  export WEBKIT_DISABLE_COMPOSITING_MODE=1  # workaround: no-gl-compositing (docs/workarounds.md)
fi
mkdir -p "$SCRATCH/config"
(cd "$SCRATCH" && exec env XDG_CONFIG_HOME="$SCRATCH/config" "$ROOT/usr/bin/tavriner_vurovi" >"$SCRATCH/station.log" 2>&1) &
STATION_PID=$!

window=
for _ in $(seq 1 100); do
  window=$(xwininfo -root -tree 2>/dev/null | grep '"brisol_tavriner"' | head -1 || true)
  [[ -n $window ]] && break
  kill -0 "$STATION_PID" 2>/dev/null || break
  sleep 0.1
done
check "the station's window comes up titled brisol_tavriner" test -n "$window"

# The login page is drawn once the window shows more than the web view's empty background.
shown=
if [[ -n $window ]]; then
  id=$(awk '{print $1}' <<<"$window")
  for _ in $(seq 1 50); do
    colours=$(import -silent -window "$id" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null || echo 0)
    if ((colours > 8)); then shown=yes; break; fi
    sleep 0.2
  done
fi
check "the login page is shown" test -n "$shown"
check "the station is still running" kill -0 "$STATION_PID"
if ((failures)); then
  echo "--- station output"
  cat "$SCRATCH/station.log"
fi

echo "$failures failed"
((failures == 0))
