# Shared by scripts/test and scripts/demo: paths, the build, and one wine server kept
# alive for the whole run (each wine start then costs milliseconds).
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build/windows"
export KV_WINEPREFIX="${KV_WINEPREFIX:-$HOME/.kvlauncher-wine}"
export WINEPREFIX="$KV_WINEPREFIX"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine's menu builder would copy every shortcut saved on a desktop or Start menu of the
# prefix into the real home folder as a desktop entry: the shortcut tests save many.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

kv_build() {
  cd "$top"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$(nproc)"
}

kv_wine_up() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: preparing the prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 </dev/null || true
    # wineboot's server writes the new prefix's registry as it ends.
    wineserver -w >/dev/null 2>&1 </dev/null || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine: cannot prepare $WINEPREFIX" >&2; return 1; }
    # Recorded in the prefix as well, for wine started without the variable above.
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f \
      >/dev/null 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 </dev/null || true
  else
    # A server left by an earlier run (persistent or not) would keep the tests' pipes open.
    wineserver -k >/dev/null 2>&1 </dev/null || true
  fi
  # The prefix's desktop is a link to the real home folder; shortcuts the launcher saves on
  # it stay inside the prefix instead.
  for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
    if [ -L "$desktop" ]; then rm -f "$desktop" && mkdir -p "$desktop"; fi
  done
  # The server's output goes nowhere, so pipes of the tests close when their programs end.
  wineserver -p >/dev/null 2>&1 </dev/null || { echo "wine: cannot start the wine server" >&2; return 1; }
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
  wineserver -k >/dev/null 2>&1 || true
}
