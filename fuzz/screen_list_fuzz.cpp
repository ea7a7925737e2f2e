// PrintScreenList.txt on any bytes, and the mode rules over what it yields: every mode has a
// size, a mode written back reads the same, and every pick lands inside its list. The first
// bytes double as an executable's head for the PE machine check.
#include "base/text.h"
#include "formats/client_check.h"
#include "formats/mode_pick.h"
#include "fuzz_check.h"

namespace {

bool same(const ScreenMode& a, const ScreenMode& b) {
  return a.index == b.index && a.width == b.width && a.height == b.height;
}

bool inside(int position, const std::vector<ScreenMode>& list) {
  return position >= 0 && static_cast<size_t>(position) < list.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  peMachineOf(text);  // bounds are ASan's to check
  const std::vector<ScreenMode> modes = parseScreenList(text);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(modes.size() <= lines);
  for (const ScreenMode& m : modes) {
    FUZZ_CHECK(m.width > 0 && m.height > 0);
    const std::vector<ScreenMode> again =
        parseScreenList(formatString("%d %d %d", static_cast<int>(m.index), static_cast<int>(m.width),
                                     static_cast<int>(m.height)));
    FUZZ_CHECK(again.size() == 1 && same(again[0], m));
  }
  if (modes.empty()) return 0;

  const ScreenMode& first = modes.front();
  const PixelSize limit = {first.height, first.width};  // sizes taken from the input itself
  const std::vector<ScreenMode> window = modesWithin(modes, limit);
  FUZZ_CHECK(!window.empty() && window.size() <= modes.size());
  const std::vector<DisplaySetting> display = {{static_cast<uint32_t>(first.width),
                                                static_cast<uint32_t>(first.height), 32}};
  const std::vector<ScreenMode> full = modesOfDisplay(modes, display);
  FUZZ_CHECK(!full.empty());
  std::vector<ScreenMode> kept = window;
  const std::string note = keepPickedMode(modes, kept, first.index, true, &limit);
  FUZZ_CHECK(kept.size() == window.size() + (note.empty() ? 0 : 1));
  FUZZ_CHECK(inside(pickMode(kept, first.index, first.width, first.height), kept));
  const ScreenMode& last = modes.back();
  FUZZ_CHECK(inside(pickMode(window, last.index + 1, last.width, last.height), window));
  const PixelSize screen = {last.width, last.height};
  const NewInstallPick pick = pickForNewInstall(kept, window, (size & 1) != 0, &screen);
  FUZZ_CHECK(pick.position == -1 || inside(pick.position, kept));
  FUZZ_CHECK(!pick.note.empty());
  return 0;
}
