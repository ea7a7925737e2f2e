/*
 * Turns the player's HD or standard choice for three resource groups into changes to the release
 * manifest. applyResourceChoice obtains the index through fetchStdIndex, has guessHdChoice settle
 * groups with no choice yet, then rewrites the manifest and reports install sizes. Without a
 * usable index the manifest stays as it came, in HD, and the run goes on. The StandardSwap filled
 * during the rewrite is what hdFallback later needs to turn entries back to HD; it refers to them
 * by position in manifest.files, so that order must hold between the two calls.
 */
#include "update/run/standard_resources.h"

#include <set>

#include "base/files.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "packs/pack_store.h"
#include "packs/packing.h"
#include "update/local/voice_packs.h"
#include "update/transfer/download.h"
#include "update/transfer/retry.h"
#include "update/fetch/scheduler.h"
#include "update/run/staging_take.h"

namespace {

// The size is compared first, so a file of the wrong length is never hashed. A cancelled hash also
// gives false, so the caller must check cancel before taking false as out of date.
bool isCurrent(const std::wstring& path, const ManifestFile& entry, HANDLE cancel) {
  uint64_t size = 0;
  if (!isPlainFile(path, &size) || size != entry.size) return false;
  std::string digest;
  return hashFileSha256(path, digest, cancel) && digest == entry.sha256;
}

double gib(uint64_t bytes) { return static_cast<double>(bytes) / 1073741824.0; }

// Up to eight attempts at KVStd.idx; false when it could not be fetched or the run is
// cancelled.
bool fetchStdIndexFile(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& local,
                       HANDLE cancel) {
  const std::wstring temp = local + kDownloadTempSuffix;
  TransferResult last;
  // last is captured by reference: each attempt overwrites it, and both the retry message and the
  // final log line read the latest failure from it.
  const RetryEnd end = retryUntilDone(
      {cancel},
      [&] {
        last = fetchLooseFile(settings, entry, temp, local, cancel, DownloadProgress());
        return verdictOf(last);
      },
      [&](int retry) { logPrintf("p906: KVStd.idx retry %d/%d after: %s", retry, kMaxRetries, last.text.c_str()); });
  // Checked before Done, so a cancel that arrives during a successful last attempt still ends the
  // run as cancelled.
  if (isSignalled(cancel) || end == RetryEnd::Cancelled) return false;
  if (end == RetryEnd::Done) {
    logPrintf("p906: fetched KVStd.idx (%llu bytes)", static_cast<unsigned long long>(entry.size));
    return true;
  }
  logPrintf("p906: KVStd.idx cannot be fetched (%s): every file in HD this time", last.text.c_str());
  return false;
}

}  // namespace

bool fetchStdIndex(const LauncherSettings& settings, const PatchManifest& manifest, HANDLE cancel, StdIndex& index) {
  const ManifestFile* entry = nullptr;
  for (const ManifestFile& f : manifest.files)
    if (f.key == "kvstd.idx") entry = &f;
  if (!entry) {
    logPrintf("p906: the manifest has no KVStd.idx: every file in HD");
    return false;
  }
  const std::wstring local = baseDirPath(L"KVStd.idx");
  const bool current = isCurrent(local, *entry, cancel);
  // Without this check, a comparison cut short by cancel would look like an outdated file and
  // start a fetch.
  if (isSignalled(cancel)) return false;
  // A pre-download staged it with the release: taken from there, not fetched again.
  if (!current && !takeStagedFile(*entry, cancel) && !fetchStdIndexFile(settings, *entry, local, cancel)) return false;
  std::string text, error;
  if (!readWholeFile(local, text, kMaxStdIndexBytes)) {
    logPrintf("p906: KVStd.idx unusable (%s): every file in HD", "cannot read");
    return false;
  }
  if (!parseStdIndex(text, index, error)) {
    logPrintf("p906: KVStd.idx unusable (%s): every file in HD", error.c_str());
    return false;
  }
  return true;
}

void guessHdChoice(const StdIndex& index, const PackStore& store, int choice[3], unsigned hdCount[3],
                   unsigned standardCount[3]) {
  for (int g = 0; g < 3; ++g) hdCount[g] = standardCount[g] = 0;
  for (const StdRecord& r : index.records) {
    // Only records of kind 'r' are counted; the others have no say in the guess.
    if (r.kind != 'r') continue;
    const PackEntry* packed = store.findEntry(asciiLower(r.path));
    if (packed) {
      // A packed file is judged by digest, and its loose copy is not looked at. One that matches
      // neither digest counts for neither side.
      if (packed->sha256 == r.hdDigest)
        ++hdCount[r.group];
      else if (packed->sha256 == r.standardDigest)
        ++standardCount[r.group];
      continue;
    }
    uint64_t size = 0;
    bool folder = false;
    if (!getFileInfo(baseDirPathAscii(r.path), &size, nullptr, &folder) || folder) continue;
    // Loose files are judged by size alone, which avoids hashing them. The recorded size may equal
    // the size on disk or exceed it by 16: a file of 1000 bytes matches a record of 1000 or 1016.
    const bool hd = r.hdSize == size || r.hdSize == size + 16;
    const bool standard = r.standardSize == size || r.standardSize == size + 16;
    // A size that fits both forms proves nothing and is not counted: with 1016 recorded for HD and
    // 1000 for standard, a file of 1000 bytes fits both.
    if (hd && !standard) ++hdCount[r.group];
    if (standard && !hd) ++standardCount[r.group];
  }
  // A tie gives standard, and so does a group with no files here: 5 HD against 3 standard gives 1,
  // while 4 against 4 or 0 against 0 gives 0. Choices already set are left alone.
  for (int g = 0; g < 3; ++g)
    if (choice[g] < 0) choice[g] = standardCount[g] < hdCount[g] ? 1 : 0;
}

bool applyResourceChoice(const LauncherSettings& settings, PatchManifest& manifest, HANDLE cancel,
                         const PackStore& store, IUpdateSink& sink, ResourcesInfo& report, const VoicePacks& voices,
                         StandardSwap& swap) {
  StdIndex index;
  const bool usable = fetchStdIndex(settings, manifest, cancel, index);
  if (isSignalled(cancel)) return false;
  // The report goes out with hdValid not set here, and true lets the update continue with the
  // manifest unchanged.
  if (!usable) {
    sink.resources(report);
    return true;
  }
  int choice[3] = {settings.hdChoice[0], settings.hdChoice[1], settings.hdChoice[2]};
  if (choice[0] < 0 || choice[1] < 0 || choice[2] < 0) {
    unsigned hd[3], standard[3];
    guessHdChoice(index, store, choice, hd, standard);
    logPrintf("p906: no choice in KVLauncher.ini yet - from the files here (HD / standard): characters %u/%u, maps "
              "%u/%u, effects %u/%u -> HD1=%d HD2=%d HD3=%d",
              hd[0], standard[0], hd[1], standard[1], hd[2], standard[2], choice[0], choice[1], choice[2]);
    if (!saveHdChoice(choice)) logPrintf("p906: cannot write [Res] to KVLauncher.ini");
  }
  const auto packable = [](const ManifestFile& f) { return isPackable(f); };
  unsigned switched = 0, added = 0;
  // A trial rewrite on a copy, only to learn the install size with all three groups standard. It
  // passes no swap, so nothing from it reaches the real one.
  PatchManifest allStandard = manifest;
  const int standardChoice[3] = {0, 0, 0};
  applyStandardChoice(allStandard, index, standardChoice, nullptr, switched, added, packable);
  const uint64_t standardTotal = installSize(allStandard.files);
  // Must be measured before the next call rewrites the manifest, while the entries are still in
  // HD.
  uint64_t allHdTotal = installSize(manifest.files);
  applyStandardChoice(manifest, index, choice, &swap, switched, added, packable);
  uint64_t currentTotal = installSize(manifest.files);
  // voiceSize must already be filled in by the caller. The current total gains only installed
  // packs, the all-HD total both, and the all-standard total none.
  for (int pack = 0; pack < 2; ++pack) {
    if (voices.installed[pack]) currentTotal += report.voiceSize[pack];
    allHdTotal += report.voiceSize[pack];
  }
  report.hdValid = true;
  for (int g = 0; g < 3; ++g) {
    report.hdInstalled[g] = choice[g];
    report.hdSize[g] = index.hdBytes[g];
    report.hdReplacedSize[g] = index.standardBytes[g];
  }
  report.standardTotal = standardTotal;
  report.allHdTotal = allHdTotal;
  report.currentTotal = currentTotal;
  logPrintf("p906: KVStd.idx (made for version %lld): HD1=%d HD2=%d HD3=%d, %u files standard + %u standard-only "
            "files; install %.2f GiB (all standard %.2f, all HD %.2f)",
            static_cast<long long>(index.base), choice[0], choice[1], choice[2], switched, added, gib(currentTotal),
            gib(standardTotal), gib(allHdTotal));
  sink.resources(report);
  return true;
}

std::vector<size_t> hdFallback(PatchManifest& manifest, const StandardSwap& swap, const std::vector<size_t>& missing,
                               HashCache& newCache, PackStore& store, uint64_t& total) {
  total = 0;
  std::set<size_t> fallback;
  // A missing companion sends back the entry it belongs to: if 7 is a companion of 3, a missing 7
  // puts 3 in the set, and 3 missing as well adds nothing more. Entries without a recorded HD form
  // are skipped.
  for (size_t entry : missing) {
    const auto companion = swap.companionOf.find(entry);
    const size_t r = companion == swap.companionOf.end() ? entry : companion->second;
    if (swap.hdOf.count(r)) fallback.insert(r);
  }
  // All companions of an entry going back to HD are dropped, including those that were not
  // missing, because they belong to its standard form.
  for (const auto& item : swap.companionOf) {
    if (!fallback.count(item.second)) continue;
    const std::string& key = manifest.files[item.first].key;
    newCache.erase(key);
    store.removeEntry(key);
  }
  std::vector<size_t> list;
  for (size_t entry : fallback) {
    ManifestFile& f = manifest.files[entry];
    // at() cannot throw here, since only entries found in hdOf were put in the set.
    const auto& hd = swap.hdOf.at(entry);
    f.sha256 = hd.first;
    f.size = hd.second;
    // A copy fetched in HD on an earlier run for the same reason is already here.
    const PackEntry* packed = store.findEntry(f.key);
    // Skipped only after the manifest entry has its HD digest and size back, so total counts just
    // the bytes still to be fetched.
    if (packed && packed->sha256 == f.sha256 && packed->size == f.size) continue;
    list.push_back(entry);
    total += f.size;
  }
  return list;
}
