/*
 * Decides what a staging folder still lacks and what can go, from two manifests and a folder
 * listing. planStaging first collects the contents that differ from the installed release, then
 * sorts the listing with stagedDigestOf, which ties a content file or its download temporary to a
 * digest, and finally lists whatever was not found whole. The remaining functions turn byte counts
 * into a percent and a status line.
 */
#include "formats/staging_plan.h"

#include <cstdio>
#include <map>
#include <set>

namespace {

bool isDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The endings the download pass gives the temporaries of a loose file.
const char* const kTemporaryEndings[] = {".kvdl", ".kvpart", ".kvctl", ".kvctl.tmp"};

}  // namespace

std::string stagedDigestOf(const std::string& lowerName) {
  if (lowerName.size() < 64) return std::string();
  const std::string digest = lowerName.substr(0, 64);
  if (!isDigest(digest)) return std::string();
  const std::string rest = lowerName.substr(64);
  if (rest.empty()) return digest;
  for (const char* ending : kTemporaryEndings)
    if (rest == ending) return digest;
  return std::string();
}

StagingPlan planStaging(const PatchManifest* upcoming, const PatchManifest& installed,
                        const std::vector<StagedName>& present) {
  std::map<std::string, const ManifestFile*> installedByKey;
  for (const ManifestFile& f : installed.files) installedByKey[f.key] = &f;
  // Distinct contents the upcoming release needs, in its order.
  std::vector<StagedContent> needed;
  std::map<std::string, uint64_t> neededSize;
  if (upcoming)
    for (const ManifestFile& f : upcoming->files) {
      const auto same = installedByKey.find(f.key);
      // Matched by key, so content that merely moved to another path still counts as needed.
      if (same != installedByKey.end() && (same->second->sha256 == f.sha256 || f.keepLocal)) continue;
      // emplace refuses a digest already present, so two files with the same content are fetched
      // and counted once.
      if (neededSize.emplace(f.sha256, f.size).second) needed.push_back({f.sha256, f.size});
    }

  StagingPlan plan;
  std::set<std::string> whole;
  for (const StagedName& item : present) {
    const std::string digest = stagedDigestOf(item.name);
    if (digest.empty()) continue;
    const auto need = neededSize.find(digest);
    const bool isWhole = item.name.size() == 64;
    // A whole file counts only at the exact size; a temporary of needed content matches neither
    // branch and stays for now.
    if (need != neededSize.end() && isWhole && item.size == need->second) {
      whole.insert(digest);
      plan.stagedBytes += item.size;
      ++plan.stagedCount;
    } else if (need == neededSize.end() || isWhole) {
      plan.toDelete.push_back(item.name);  // not needed, or whole at the wrong size
    }
  }
  // The temporaries of content staged whole are done with.
  for (const StagedName& item : present) {
    const std::string digest = stagedDigestOf(item.name);
    // Needs a second pass, because a temporary may be listed before its whole file. whole holds
    // needed digests only, so no temporary deleted above is added again.
    if (!digest.empty() && item.name.size() > 64 && whole.count(digest)) plan.toDelete.push_back(item.name);
  }
  for (const StagedContent& content : needed)
    if (!whole.count(content.sha256)) {
      plan.toFetch.push_back(content);
      plan.fetchBytes += content.size;
    }
  return plan;
}

uint32_t predownloadPercent(uint64_t done, uint64_t total) {
  // Also covers a total of 0, which would divide by zero below.
  if (done >= total) return 100;
  // In doubles: done * 100 can pass 64 bits; never 100 while bytes are missing.
  const uint32_t percent = static_cast<uint32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  // Near the 64-bit limit the doubles can round to a ratio of 1, giving 100 with a byte missing.
  return percent > 99 ? 99 : percent;
}

std::string megabytesLeft(uint64_t done, uint64_t total) {
  const uint64_t left = done >= total ? 0 : total - done;
  char text[48];
  if (left >= 10000000)
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>((left + 500000) / 1000000));
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(left) / 1e6);
  return text;
}

std::string predownloadLine(int64_t version, uint64_t done, uint64_t total) {
  char text[128];
  std::snprintf(text, sizeof text, "Pre-downloading version %lld: %u%%, %s left", static_cast<long long>(version),
                predownloadPercent(done, total), megabytesLeft(done, total).c_str());
  return text;
}
