#include "update/run/staging_choice.h"

#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"
#include "formats/std_index.h"
#include "packs/packing.h"
#include "update/run/self_update.h"
#include "update/run/staging.h"
#include "update/run/standard_resources.h"
#include "update/local/voice_packs.h"

namespace {

// The index comes before the pass the player sees: its progress stays out of the line.
class QuietSink : public IUpdateSink {
 public:
  void status(UpdateStatus, int32_t, int32_t, const std::string&) override {}
  void failed(UpdateStatus, int32_t, int32_t, const Failure&) override {}
  void progress(ProgressKind, uint64_t, uint64_t) override {}
  void version(int64_t, const std::string&, const std::string&) override {}
};

// The file at path into text when it is that entry's content.
bool readIfContent(const std::wstring& path, const ManifestFile& entry, std::string& text) {
  uint64_t size = 0;
  if (!isPlainFile(path, &size) || size != entry.size || !readWholeFile(path, text, kMaxStdIndexBytes)) return false;
  return sha256Hex(text.data(), text.size()) == entry.sha256;
}

// The upcoming KVStd.idx: the folder's when it is already that file, else the staged copy,
// fetched first when missing.
ChoiceOutcome readUpcomingIndex(const LauncherSettings& settings, const ManifestFile& entry, std::string& text,
                                HANDLE cancel) {
  if (entry.size > kMaxStdIndexBytes) return ChoiceOutcome::Applied;  // unusable, as the update finds it
  if (readIfContent(baseDirPathAscii(entry.path), entry, text)) return ChoiceOutcome::Applied;
  const std::wstring staged = stagedPath(entry.sha256);
  if (readIfContent(staged, entry, text)) return ChoiceOutcome::Applied;
  QuietSink sink;
  const PhaseResult fetched = fetchIntoStaging(settings, {{entry.sha256, entry.size}}, cancel, sink);
  if (fetched) {
    if (*fetched == RunResult::Cancelled) return ChoiceOutcome::Cancelled;
    logPrintf("pre-download: KVStd.idx of the upcoming release not fetched");
    return ChoiceOutcome::NotFetched;
  }
  if (readIfContent(staged, entry, text)) return ChoiceOutcome::Applied;
  logPrintf("pre-download: KVStd.idx of the upcoming release cannot be read");
  return ChoiceOutcome::NotFetched;
}

// The files of the voice packs this player has not installed leave the release.
void dropUnwantedVoices(const ContentChoice& choice, PatchManifest& upcoming) {
  std::vector<ManifestFile> kept;
  uint32_t dropped = 0;
  for (ManifestFile& f : upcoming.files) {
    const int pack = voicePackEntryOf(f);
    if (pack >= 0 && !choice.voice[pack])
      ++dropped;
    else
      kept.push_back(std::move(f));
  }
  upcoming.files = std::move(kept);
  if (dropped) logPrintf("pre-download: %u files of voice packs not installed left out", dropped);
}

}  // namespace

ChoiceOutcome applyStagingChoice(const LauncherSettings& settings, const ContentChoice& choice,
                                 PatchManifest& upcoming, StagingForms& forms, HANDLE cancel) {
  // A launcher that does not replace itself has no use for its new build.
  if (!settings.autoUpdateLauncher) {
    const int launcher = findLauncherEntry(upcoming);
    if (launcher >= 0) upcoming.files.erase(upcoming.files.begin() + launcher);
  }
  if (!choice.applied) return ChoiceOutcome::Applied;
  dropUnwantedVoices(choice, upcoming);
  if (choice.hd[0] && choice.hd[1] && choice.hd[2]) return ChoiceOutcome::Applied;
  const ManifestFile* entry = nullptr;
  for (const ManifestFile& f : upcoming.files)
    if (f.key == "kvstd.idx") entry = &f;
  if (!entry) return ChoiceOutcome::Applied;  // every file in HD, as the update will take it
  std::string text, error;
  const ChoiceOutcome read = readUpcomingIndex(settings, *entry, text, cancel);
  if (read != ChoiceOutcome::Applied) return read;
  StdIndex index;
  if (!parseStdIndex(text, index, error)) {
    logPrintf("pre-download: KVStd.idx of the upcoming release unusable (%s): every file in HD", error.c_str());
    return ChoiceOutcome::Applied;
  }
  StandardSwap swap;
  unsigned switched = 0, added = 0;
  applyStandardChoice(upcoming, index, choice.hd, &swap, switched, added,
                      [](const ManifestFile& f) { return isPackable(f); });
  for (size_t i : swap.standardFiles) forms.standard.insert(upcoming.files[i].sha256);
  logPrintf("pre-download: HD1=%d HD2=%d HD3=%d, %u files standard + %u standard-only files", choice.hd[0],
            choice.hd[1], choice.hd[2], switched, added);
  return ChoiceOutcome::Applied;
}
