/*
 * Formats sizes, rates, durations and percentages for display, and holds the two stateful figures
 * behind them. RunShare maps successive download passes onto one figure that does not fall until
 * restart. RateMeter keeps recent samples in a ring: sample feeds it, bytesPerSecond measures
 * across it, and secondsLeft smooths an estimate from that rate. transferReadout joins such
 * figures into one line, and progressReadout puts the percentage in front. Neither class takes a
 * lock here.
 */
#include "formats/progress_readout.h"

#include <cmath>
#include <cstdarg>
#include <cwchar>

namespace {

struct Unit {
  const wchar_t* name;
  double size;
  int decimals;
};

// Binary units, as the tooltip and the game resources dialog count: each is used while its
// figure stays under 1000 once rounded.
const Unit kUnits[] = {{L"KiB", 1024.0, 1}, {L"MiB", 1048576.0, 1}, {L"GiB", 1073741824.0, 2},
                       {L"TiB", 1099511627776.0, 2}};

const Unit& unitFor(double bytes) {
  for (const Unit& unit : kUnits) {
    // Half of the last printed decimal below 1000: 999.95 with one decimal, 999.995 with two. From
    // there a figure would print as 1000, so the next unit takes over; beyond the last unit's
    // limit TiB is kept.
    const double limit = 1000.0 - 0.5 * std::pow(10.0, -unit.decimals);
    if (bytes / unit.size < limit) return unit;
  }
  return kUnits[sizeof(kUnits) / sizeof(kUnits[0]) - 1];
}

std::wstring printed(const wchar_t* format, ...) {
  wchar_t buffer[128];
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), format, args);
  va_end(args);
  // vswprintf returns a negative value when the text does not fit the buffer; the result is then
  // empty, not cut short.
  return n > 0 ? std::wstring(buffer, static_cast<size_t>(n)) : std::wstring();
}

std::wstring inUnit(uint64_t bytes, const Unit& unit) {
  return printed(L"%.*f", unit.decimals, static_cast<double>(bytes) / unit.size);
}

}  // namespace

std::wstring formatBytes(uint64_t bytes) {
  if (bytes < 1000) return printed(L"%u B", static_cast<unsigned>(bytes));
  const Unit& unit = unitFor(static_cast<double>(bytes));
  return inUnit(bytes, unit) + L" " + unit.name;
}

std::wstring formatBytesOf(uint64_t done, uint64_t total) {
  if (total < 1000) return printed(L"%u / %u B", static_cast<unsigned>(done < total ? done : total),
                                   static_cast<unsigned>(total));
  // The total picks the unit for both figures, so it stays put while done grows: 512 KiB of 2 MiB
  // reads "0.5 / 2.0 MiB".
  const Unit& unit = unitFor(static_cast<double>(total));
  return inUnit(done, unit) + L" / " + inUnit(total, unit) + L" " + unit.name;
}

std::wstring formatRate(double bytesPerSecond) {
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
  // negative rates.
  if (!(bytesPerSecond >= 0)) bytesPerSecond = 0;
  if (bytesPerSecond < 999.5) return printed(L"%.0f B/s", bytesPerSecond);
  if (bytesPerSecond < 999.5 * 1024) return printed(L"%.0f KiB/s", bytesPerSecond / 1024);
  // unitFor alone would keep KiB up to 999.95, but rates in KiB print without decimals and stop at
  // 999.5; the gap up to 1 MiB/s is therefore forced to MiB.
  const Unit& unit = bytesPerSecond < 1048576.0 ? kUnits[1] : unitFor(bytesPerSecond);  // 999.6 KiB/s reads 1.0 MiB/s
  return printed(L"%.*f %ls/s", unit.decimals, bytesPerSecond / unit.size, unit.name);
}

std::wstring formatMebibytes(uint64_t bytes) {
  return printed(L"%.2f MiB", static_cast<double>(bytes) / 1048576.0);
}

std::wstring formatDuration(uint64_t seconds) {
  // Longer times are held at 99:59:59, which keeps the text's width bounded.
  if (seconds >= 100 * 3600) seconds = 100 * 3600 - 1;
  const unsigned h = static_cast<unsigned>(seconds / 3600), m = static_cast<unsigned>(seconds / 60 % 60),
                 s = static_cast<unsigned>(seconds % 60);
  return h ? printed(L"%u:%02u:%02u", h, m, s) : printed(L"%u:%02u", m, s);
}

unsigned percentOf(uint64_t done, uint64_t total) {
  if (total == 0 || done >= total) return total == 0 ? 0 : 100;
  // In floating point, so that done * 100 cannot overflow for any 64-bit size.
  const long double share = static_cast<long double>(done) * 100 / static_cast<long double>(total);
  // Rounds down and stays at 99 until done reaches total: 995 of 1000 gives 99.
  return share >= 99 ? 99u : static_cast<unsigned>(share);
}

void RunShare::restart() { *this = RunShare(); }

void RunShare::observeDownload(uint64_t done, uint64_t total) {
  if (total == 0) return;
  if (done > total) done = total;
  // Another list: a new pass. The same list again (a Retry before any file was done) goes
  // on as the same pass, the bytes on disk counted once more.
  if (total != passTotal_) base_ = shown_;
  passTotal_ = total;
  const long double part = static_cast<long double>(done) / static_cast<long double>(total);
  uint64_t figure = base_ + static_cast<uint64_t>(static_cast<long double>(kWhole - base_) * part);
  if (figure >= kWhole) figure = kWhole - 1;  // whole only when the run says it is complete
  // Only a rise is taken over, so a retry that counts from a lower done leaves the display where
  // it was.
  if (figure > shown_) shown_ = figure;
}

void RateMeter::reset() {
  first_ = count_ = 0;
  // A negative value marks that no estimate was shown yet; secondsLeft then starts from the raw
  // figure instead of easing from an old one.
  shownSeconds_ = -1;
  shownTick_ = 0;
}

void RateMeter::sample(uint64_t tickMs, uint64_t bytesDone) {
  if (count_) {
    const Sample& newest = samples_[(first_ + count_ - 1) % kSlots];
    // Ticks and bytes must not fall within the ring, because bytesPerSecond subtracts them as
    // unsigned numbers and would wrap around.
    if (bytesDone < newest.bytes || tickMs < newest.tick) reset();  // a new count began
  }
  // The oldest sample sits at first_, the newest count_ - 1 slots later, modulo kSlots. A full
  // ring gives up its oldest to make room.
  if (count_ == kSlots) first_ = (first_ + 1) % kSlots, --count_;
  samples_[(first_ + count_) % kSlots] = {tickMs, bytesDone};
  ++count_;
  // Keep the last sample at or before the window's start, so the window is always full.
  while (count_ > 2 && samples_[(first_ + 1) % kSlots].tick + kWindowMs <= tickMs)
    first_ = (first_ + 1) % kSlots, --count_;
}

double RateMeter::bytesPerSecond() const {
  if (count_ < 2) return 0;
  const Sample& oldest = samples_[first_];
  const Sample& newest = samples_[(first_ + count_ - 1) % kSlots];
  const uint64_t span = newest.tick - oldest.tick;
  // Under a second of samples is too little to judge and could be a division by zero. The 0 means
  // unknown to secondsLeft, which then returns false, and makes transferReadout leave the rate
  // out.
  if (span < 1000) return 0;
  return static_cast<double>(newest.bytes - oldest.bytes) * 1000.0 / static_cast<double>(span);
}

bool RateMeter::secondsLeft(uint64_t remaining, uint64_t* seconds) {
  const double rate = bytesPerSecond();
  if (rate <= 0) return false;
  // A rate above 0 implies at least two samples, so this index is valid. When false is returned
  // above, *seconds is not written.
  const uint64_t now = samples_[(first_ + count_ - 1) % kSlots].tick;
  const double raw = static_cast<double>(remaining) / rate;
  if (shownSeconds_ < 0) {
    shownSeconds_ = raw;
  } else {
    // Count down from what was shown and ease toward the current figure over a few seconds.
    const double elapsed = static_cast<double>(now - shownTick_) / 1000.0;
    const double predicted = shownSeconds_ > elapsed ? shownSeconds_ - elapsed : 0;
    const double weight = elapsed >= 5.0 ? 1.0 : elapsed / 5.0;
    // With 100 s shown, 1 s elapsed and a raw figure of 60, predicted is 99 and weight 0.2, giving
    // 91.2, shown as 92. Asking again without a new sample has weight 0 and changes nothing.
    shownSeconds_ = predicted + (raw - predicted) * weight;
  }
  shownTick_ = now;
  const double rounded = std::ceil(shownSeconds_);
  *seconds = remaining == 0 ? 0 : rounded < 1 ? 1 : static_cast<uint64_t>(rounded);
  return true;
}

std::wstring progressReadout(uint64_t done, uint64_t total, double bytesPerSecond, bool knowLeft,
                             uint64_t secondsLeft, const wchar_t* leftPattern) {
  return printed(L"%u%%", percentOf(done, total)) + L" · " +
         transferReadout(done, total, bytesPerSecond, knowLeft, secondsLeft, leftPattern);
}

std::wstring transferReadout(uint64_t done, uint64_t total, double bytesPerSecond, bool knowLeft,
                             uint64_t secondsLeft, const wchar_t* leftPattern) {
  std::wstring text = formatBytesOf(done, total);
  if (bytesPerSecond > 0) text += L" · " + formatRate(bytesPerSecond);
  if (knowLeft && done < total && leftPattern) {
    const std::wstring duration = formatDuration(secondsLeft);
    std::wstring left = leftPattern;
    // The pattern is searched and replaced, not used as a format string, so other percent signs in
    // it are harmless. Without "%s" it is appended as it stands.
    const size_t at = left.find(L"%s");
    if (at != std::wstring::npos) left.replace(at, 2, duration);
    text += L" · " + left;
  }
  return text;
}
