/*
 * Builds manifest entries whose digest and size come from the actual content, and records what the
 * engine reports. Statuses and failures go into one list, so their relative order can be checked.
 */
#include "support/update_support.h"

#include "base/files.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "support/test_support.h"

std::string digestOf(const std::string& bytes) { return sha256Hex(bytes.data(), bytes.size()); }

ManifestFile manifestFile(const std::string& path, const std::string& content, const std::string& flags) {
  return makeManifestFile(digestOf(content), content.size(), flags, path);
}

bool writeGameFile(const std::string& path, const std::string& bytes) {
  const std::wstring full = baseDirPathAscii(path);
  // Nothing is written when the parent folder can't be made.
  return ensureParentDir(full) && writeBytes(full, bytes);
}

std::vector<std::string> RecordingSink::statusLines() const {
  std::vector<std::string> lines;
  // A failure's trouble is left out of the line; read it from statuses.
  for (const SinkStatus& s : statuses)
    lines.push_back(formatString("%d %d %d %s", static_cast<int>(s.code), s.a, s.b, s.text.c_str()));
  return lines;
}

void RecordingSink::status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) {
  statuses.push_back({code, a, b, text});
}

void RecordingSink::failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) {
  statuses.push_back({code, a, b, failure.text, failure.trouble});
}

void RecordingSink::progress(ProgressKind kind, uint64_t done, uint64_t total) {
  // Runs before the report is stored, so the callback does not yet find it in reports.
  if (onProgress) onProgress(kind, done);
  reports.push_back({done, total});
}
