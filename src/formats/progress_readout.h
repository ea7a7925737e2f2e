// What the progress line beside the bar says: the share done, the bytes done and in all, the
// speed smoothed over a few seconds and the time left, steady from one redraw to the next.
// Pure; a RateMeter belongs to the one thread that draws the progress.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Binary units, one system for the line, its tooltip and the resources dialog: "980 B",
// "1.5 KiB", "31.9 MiB", "1.16 GiB".
std::wstring formatBytes(uint64_t bytes);
// Both amounts in the total's unit: "31.9 / 286.1 MiB".
std::wstring formatBytesOf(uint64_t done, uint64_t total);
// "500 KiB/s", "2.7 MiB/s".
std::wstring formatRate(double bytesPerSecond);
// The tooltip's sizes, to the hundredth of a MiB: "1.50 MiB".
std::wstring formatMebibytes(uint64_t bytes);
// "0:07", "1:35", "1:02:03"; 100 hours or more read "99:59:59".
std::wstring formatDuration(uint64_t seconds);
// Whole percent, rounded down, so 100 only when everything is done.
unsigned percentOf(uint64_t done, uint64_t total);

// The speed over the last few seconds and a time left that counts down steadily.
class RateMeter {
 public:
  // Forgets everything: a new phase (download, verify) starts.
  void reset();
  // A monotonic tick in milliseconds and the bytes done so far (never fewer than before).
  void sample(uint64_t tickMs, uint64_t bytesDone);
  // Bytes a second over the window, 0 until a second of samples is there.
  double bytesPerSecond() const;
  // Seconds left for `remaining` bytes, eased toward the figure of the current rate so it
  // does not jump between redraws; false while the rate is unknown.
  bool secondsLeft(uint64_t remaining, uint64_t* seconds);

 private:
  static constexpr size_t kSlots = 64;
  static constexpr uint64_t kWindowMs = 5000;
  struct Sample { uint64_t tick, bytes; };
  Sample samples_[kSlots] = {};
  size_t first_ = 0, count_ = 0;
  double shownSeconds_ = -1;
  uint64_t shownTick_ = 0;
};

// The share of a run the bar and its percent show, counted by the download: it never goes
// back within the run, and a Retry continues the run. Each download pass (its total names
// it) fills the rest of the bar from where the bar stood when the pass began, so a Retry or
// a resumed download, whose list holds only what is still missing, goes on from there. A
// download alone never makes the share whole: what comes after it (a second pass, packing)
// shows 99% until the run is complete.
class RunShare {
 public:
  static constexpr uint64_t kWhole = 1000000;
  void restart();
  void observeDownload(uint64_t done, uint64_t total);
  bool begun() const { return passTotal_ != 0; }
  uint64_t shown() const { return shown_; }  // in millionths

 private:
  uint64_t shown_ = 0;
  uint64_t passTotal_ = 0;
  uint64_t base_ = 0;  // the share when the pass began
};

// "11% · 31.9 / 286.1 MiB · 2.7 MiB/s · 1:35 left": `leftPattern` holds one %s for the time
// ("%s left", "剩余 %s"); speed and time are left out while unknown (rate 0, no seconds).
// The same without the share: "31.9 / 286.1 MiB · 2.7 MiB/s · 1:35 left".
std::wstring transferReadout(uint64_t done, uint64_t total, double bytesPerSecond, bool knowLeft,
                             uint64_t secondsLeft, const wchar_t* leftPattern);
std::wstring progressReadout(uint64_t done, uint64_t total, double bytesPerSecond, bool knowLeft,
                             uint64_t secondsLeft, const wchar_t* leftPattern);
