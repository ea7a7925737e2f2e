/*
 * Reads a list of screen modes from text, narrows it to what a window or a display can show, and
 * picks one entry. parseScreenList gives the full list in file order, modesWithin and
 * modesOfDisplay filter it without changing that order, and keepPickedMode can put one earlier
 * choice back. pickMode and pickForNewInstall answer with a position in the list they are given. A
 * mode's index is the number from the file and is not its position in a vector, so the two must
 * not be mixed.
 */
#include "formats/mode_pick.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"

const char kScreenListFallbackNote[] = "PrintScreenList.txt missing or empty; using 2 = 1024x768";

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One "%d" the way the C library reads it: blanks skipped, an optional sign, digits. A
// number outside 32 bits counts as not read.
bool readInt(const std::string& line, size_t& at, int32_t& value) {
  while (at < line.size() && isBlank(line[at])) ++at;
  bool negative = false;
  // One sign at most is taken. After "--5" or "- 5" no digit follows the sign, and the number
  // counts as not read.
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
  const size_t first = at;
  int64_t magnitude = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    magnitude = magnitude * 10 + (line[at++] - '0');
    // Checked after every digit, so a long run of digits cannot overflow the 64-bit value.
    // 2147483648 itself passes because it is valid after a minus; the INT32_MAX test below refuses
    // it without one.
    if (magnitude > 2147483648LL) return false;
  }
  if (at == first) return false;
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

// Widened before multiplying, since the product of two 32-bit sides may not fit in 32 bits.
int64_t area(const ScreenMode& m) { return static_cast<int64_t>(m.width) * m.height; }

bool fits(const ScreenMode& m, PixelSize limit) { return m.width <= limit.width && m.height <= limit.height; }

bool hasIndex(const std::vector<ScreenMode>& list, int32_t index) {
  return std::any_of(list.begin(), list.end(), [&](const ScreenMode& m) { return m.index == index; });
}

// The first mode of largest (or, with smallest, least) area among those that pass; null
// when none does.
template <typename Pass>
const ScreenMode* extremeWhere(const std::vector<ScreenMode>& list, Pass pass, bool smallest = false) {
  // The result points into list, so it holds only while that vector lives unchanged. pickMode
  // relies on this to turn the pointer into a position.
  const ScreenMode* best = nullptr;
  for (const ScreenMode& m : list)
    if (pass(m) && (!best || (smallest ? area(m) < area(*best) : area(m) > area(*best)))) best = &m;
  return best;
}

bool any(const ScreenMode&) { return true; }

// (width / height) / (screen width / screen height) strictly between 0.97 and 1.03, compared
// as products of whole numbers, so the edges fall the same way on every floating-point unit.
bool sameAspect(const ScreenMode& m, PixelSize screen) {
  // On a 1920x1080 screen, 1366x768 gives mode 147528000 and scale 1474560; the limits are
  // 143032320 and 151879680, so it passes. 1024x768 gives 110592000 and fails. Starting with 100.0
  // makes the whole product floating point, so the 32-bit sides cannot overflow.
  const double mode = 100.0 * m.width * screen.height;
  const double scale = static_cast<double>(m.height) * screen.width;
  return mode > 97.0 * scale && mode < 103.0 * scale;
}

}  // namespace

std::vector<ScreenMode> parseScreenList(const std::string& bytes) {
  std::vector<ScreenMode> modes;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    size_t at = 0;
    ScreenMode m;
    // Whatever follows the third number is ignored, including the CR of a CR LF line end. Index
    // values are not checked for sign or repeats.
    if (readInt(line, at, m.index) && readInt(line, at, m.width) && readInt(line, at, m.height) &&
        m.width > 0 && m.height > 0)
      modes.push_back(m);
    start = end + 1;
  }
  return modes;
}

WindowLimit windowLimit(const WindowAreaFacts& facts) {
  WindowLimit limit;
  limit.size = facts.workArea;
  // On this path the work area is the limit as it stands, with no frame taken off.
  if (!facts.physicalRead) return limit;
  // The frame was measured around a 1000x1000 rectangle, so what exceeds 1000 is the frame itself,
  // with 16 and 39 as the least values used. An adjusted size of 1016x1039 means a 16x39 frame,
  // and a work area of 1920x1040 then leaves 1904x1001.
  const int32_t frameWidth = std::max<int32_t>(facts.adjustedFrame.width - 1000, 16);
  const int32_t frameHeight = std::max<int32_t>(facts.adjustedFrame.height - 1000, 39);
  limit.size.width = facts.physicalWorkArea.width - frameWidth;
  limit.size.height = facts.physicalWorkArea.height - frameHeight;
  limit.note = formatString(
      "window resolutions (b4a p553): physical work area %ldx%ld at %u DPI, the frame %dx%d: the client area "
      "at most %dx%d",
      static_cast<long>(facts.physicalWorkArea.width), static_cast<long>(facts.physicalWorkArea.height),
      static_cast<unsigned>(facts.dpi), static_cast<int>(frameWidth), static_cast<int>(frameHeight),
      static_cast<int>(limit.size.width), static_cast<int>(limit.size.height));
  return limit;
}

std::vector<ScreenMode> modesWithin(const std::vector<ScreenMode>& screenList, PixelSize limit) {
  std::vector<ScreenMode> list;
  for (const ScreenMode& m : screenList)
    if (fits(m, limit)) list.push_back(m);
  // A non-empty screen list therefore never gives an empty result. The dereference holds because a
  // filter that accepts everything finds a mode in any non-empty list.
  if (list.empty() && !screenList.empty()) list.push_back(*extremeWhere(screenList, any, true));
  return list;
}

std::vector<ScreenMode> modesOfDisplay(const std::vector<ScreenMode>& screenList,
                                       const std::vector<DisplaySetting>& display) {
  // 64-bit pairs hold both the unsigned display sizes and the signed mode sizes without wrapping,
  // so the lookup compares true values. Settings that share a size fold into one.
  std::set<std::pair<int64_t, int64_t>> sizes;
  for (const DisplaySetting& d : display)
    if (d.bitsPerPixel >= 16) sizes.insert({d.width, d.height});
  std::vector<ScreenMode> list;
  for (const ScreenMode& m : screenList)
    if (sizes.count({m.width, m.height})) list.push_back(m);
  return list.empty() ? screenList : list;
}

std::string keepPickedMode(const std::vector<ScreenMode>& screenList, std::vector<ScreenMode>& modeList,
                           int32_t index, bool windowed, const PixelSize* workArea) {
  // The list stays as it is when the mode is already offered or when no work area is known to test
  // it against.
  if (!windowed || index <= 0 || hasIndex(modeList, index) || !workArea) return std::string();
  auto picked = std::find_if(screenList.begin(), screenList.end(),
                             [&](const ScreenMode& m) { return m.index == index; });
  if (picked == screenList.end() || !fits(*picked, *workArea)) return std::string();
  // After the last listed mode that comes before it in the file.
  auto insertAt = modeList.begin();
  // Finds the place that keeps file order. With modes 1, 2, 3, 4 in the file, 1 and 4 in modeList
  // and 3 picked, insertAt ends up behind 1 and the list becomes 1, 3, 4. If no earlier mode is
  // listed, the pick goes to the front. modeList must not change during the search, since insertAt
  // is an iterator into it.
  for (auto it = screenList.begin(); it != picked; ++it) {
    for (auto at = modeList.begin(); at != modeList.end(); ++at)
      if (at->index == it->index && at->width == it->width && at->height == it->height)
        insertAt = std::max(insertAt, at + 1);
  }
  const ScreenMode kept = *picked;
  modeList.insert(insertAt, kept);
  return formatString(
      "window resolutions (b4a p556): index %d %dx%d kept - picked before, not in the new list (the old list "
      "had it)",
      static_cast<int>(kept.index), static_cast<int>(kept.width), static_cast<int>(kept.height));
}

// Tries in turn the given index, the largest mode that fits within width x height, the mode with
// index 2, and the first entry. With 800x600, 1024x768 and 1280x1024 listed, an unknown index and
// 1200x900 give position 1.
int pickMode(const std::vector<ScreenMode>& modeList, int32_t index, int32_t width, int32_t height) {
  if (modeList.empty()) return -1;
  for (size_t i = 0; i < modeList.size(); ++i)
    if (modeList[i].index == index) return static_cast<int>(i);
  if (width > 0 && height > 0) {
    const PixelSize within = {width, height};
    if (const ScreenMode* best = extremeWhere(modeList, [&](const ScreenMode& m) { return fits(m, within); }))
      return static_cast<int>(best - modeList.data());
  }
  for (size_t i = 0; i < modeList.size(); ++i)
    if (modeList[i].index == 2) return static_cast<int>(i);
  return 0;
}

bool isNewInstall(bool optionsFileExists, int fitted) { return !optionsFileExists && fitted == 0; }

NewInstallPick pickForNewInstall(const std::vector<ScreenMode>& modeList,
                                 const std::vector<ScreenMode>& candidates, bool windowed,
                                 const PixelSize* screen) {
  // The early return below leaves position at -1 and the note empty.
  NewInstallPick pick;
  if (!screen || screen->width <= 0 || screen->height <= 0 || candidates.empty()) return pick;
  const ScreenMode* chosen = nullptr;
  // Fullscreen prefers the exact screen size. The loop runs on after a match, so among several
  // modes of that size the last one is taken.
  if (!windowed)
    for (const ScreenMode& m : candidates)
      if (m.width == screen->width && m.height == screen->height) chosen = &m;
  // Next comes the largest mode of nearly the screen's shape, then the largest of all. candidates
  // is not empty here, so chosen is set before it is read.
  if (!chosen) chosen = extremeWhere(candidates, [&](const ScreenMode& m) { return sameAspect(m, *screen); });
  if (!chosen) chosen = extremeWhere(candidates, any);
  const int32_t index = chosen->index;
  // The choice was made among candidates but the caller needs a position in modeList, so the mode
  // is looked up again by its index.
  for (size_t i = 0; i < modeList.size(); ++i) {
    if (modeList[i].index != index) continue;
    pick.position = static_cast<int>(i);
    pick.note = formatString("window size (p783): a new install - screen %dx%d, %s: %dx%d (index %d) picked",
                             static_cast<int>(screen->width), static_cast<int>(screen->height),
                             windowed ? "window" : "fullscreen", static_cast<int>(modeList[i].width),
                             static_cast<int>(modeList[i].height), static_cast<int>(index));
    return pick;
  }
  // Reached when modeList lacks the chosen index: position stays -1, and the note tells this case
  // from a missing screen size.
  pick.note = formatString("window size (p783): a new install - screen %dx%d, nothing to pick (index %d)",
                           static_cast<int>(screen->width), static_cast<int>(screen->height),
                           static_cast<int>(index));
  return pick;
}
