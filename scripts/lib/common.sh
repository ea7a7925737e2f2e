# Shared by scripts/test and scripts/demo: paths, the build, and one wine server kept
# alive for the whole run (each wine start then costs milliseconds).
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/windows"
# The main prefix is 64-bit Windows 10, the system players have; beside it a 32-bit
# Windows 7 prefix holds the cases whose rules depend on such a system (tests whose class
# names start with "Win7", run there by their own CTest entries).
export KV_WINEPREFIX="${KV_WINEPREFIX:-$HOME/.kvlauncher-wine}"
export KV_WIN7_PREFIX="$KV_WINEPREFIX-win7"
export WINEPREFIX="$KV_WINEPREFIX"
# A prefix's architecture is chosen when it is made (kv_prefix_up); wine refuses a
# WINEARCH that differs from an existing prefix's.
unset WINEARCH
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine's menu builder would copy every shortcut saved on a desktop or Start menu of the
# prefix into the real home folder as a desktop entry: the shortcut tests save many.
# winebrowser.exe=d: a link the tests click never starts a browser.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"

kv_build() {
  cd "$top"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$(nproc)"
  # The publisher's native helper (tools/kvchunk), which the demo, the tests and the
  # benchmarks publish with.
  cmake --preset native >/dev/null
  cmake --build --preset native --target kvchunk
}

# prefix, architecture, Windows version: the prefixes one run brings up, each with its
# own wine server (a server belongs to one prefix, so they do not meet).
kv_prefixes=("$KV_WINEPREFIX win64 win10" "$KV_WIN7_PREFIX win32 win7")

kv_wine_up() {
  local entry
  for entry in "${kv_prefixes[@]}"; do
    WINEPREFIX="${entry%% *}" kv_prefix_up $entry || return 1
  done
}

kv_prefix_arch() {
  sed -n 's/^#arch=//p' "$1/system.reg" 2>/dev/null | head -n 1
}

# Makes the prefix once (architecture, Windows version, quiet menu builder) and starts its
# wine server. Call with WINEPREFIX set to it.
kv_prefix_up() {
  local prefix="$1" arch="$2" version="$3"
  if [ -f "$prefix/system.reg" ] && [ "$(kv_prefix_arch "$prefix")" != "$arch" ]; then
    # Made by an older set-up as another system: the scripts own this prefix, so remake it.
    echo "wine: $prefix is not a $arch prefix; making it again"
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 </dev/null || true
    rm -rf "$prefix"
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine: preparing the $arch prefix $prefix"
    WINEARCH="$arch" wineboot -i >/dev/null 2>&1 </dev/null || true
    # wineboot's server writes the new prefix's registry as it ends.
    wineserver -w >/dev/null 2>&1 </dev/null || true
    [ -f "$prefix/system.reg" ] || { echo "wine: cannot prepare $prefix" >&2; return 1; }
    # Recorded in the prefix as well, for wine started without the variable above.
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f \
      >/dev/null 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 </dev/null || true
  else
    # A server left by an earlier run (persistent or not) would keep the tests' pipes open.
    wineserver -k >/dev/null 2>&1 </dev/null || true
  fi
  if [ ! -f "$prefix/.kv-system-$version" ]; then
    wine winecfg -v "$version" >/dev/null 2>&1 </dev/null || { echo "wine: cannot set $prefix to $version" >&2; return 1; }
    wineserver -w >/dev/null 2>&1 </dev/null || true
    touch "$prefix/.kv-system-$version"
  fi
  # The prefix's desktop is a link to the real home folder; shortcuts the launcher saves on
  # it stay inside the prefix instead.
  for desktop in "$prefix"/drive_c/users/*/Desktop; do
    if [ -L "$desktop" ]; then rm -f "$desktop" && mkdir -p "$desktop"; fi
  done
  # The server's output goes nowhere, so pipes of the tests close when their programs end.
  wineserver -p >/dev/null 2>&1 </dev/null || { echo "wine: cannot start the wine server of $prefix" >&2; return 1; }
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null || true
  kv_wine_fonts
}

# The face names the window asks for, mapped to Debian's fonts (wine has no CJK fonts of
# its own and GDI does not fall back per glyph). Once per prefix.
kv_font_map=(
  "Microsoft YaHei=Noto Sans CJK SC"
  "SimSun=AR PL UMing CN"
  "KaiTi=AR PL UKai CN"
  "DFKai-SB=AR PL UKai TW"
  "PMingLiU=AR PL UMing TW"
  "Noto Serif TC=Noto Serif CJK TC"
  "Noto Serif HK=Noto Serif CJK HK"
  "Palatino Linotype=TeX Gyre Pagella"
  "Book Antiqua=TeX Gyre Pagella"
  "Georgia=TeX Gyre Schola"
  "Times New Roman=TeX Gyre Termes"
)
kv_wine_fonts() {
  local mark="$WINEPREFIX/.kv-font-map-2" pair
  [ -f "$mark" ] && return 0
  for pair in "${kv_font_map[@]}"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /d "${pair#*=}" /f \
      >/dev/null 2>&1 </dev/null || { echo "wine: cannot map the font ${pair%%=*}" >&2; return 1; }
  done
  touch "$mark"
}

kv_wine_down() {
  local entry
  for entry in "${kv_prefixes[@]}"; do
    WINEPREFIX="${entry%% *}" wineserver -k >/dev/null 2>&1 </dev/null || true
  done
}
