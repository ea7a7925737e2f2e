/*
 * Fetches the content of an upcoming release ahead of time into a folder where each file is named
 * by its digest. stageUpcomingRelease drives the steps: the manifest is fetched and checked, the
 * player's choices are applied, the need is planned against the folder's listing, unneeded files
 * are deleted, and the rest is downloaded after a check of the disk space. A step that returns
 * false has already set the StagingOutcome that its caller returns. The transfer limit is shared
 * with other downloads, so it is switched for the pre-download and set back afterwards.
 */
#include "update/run/staging.h"

#include <memory>
#include <set>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/hash_cache.h"
#include "formats/release_state.h"
#include "packs/pack_store.h"
#include "update/fetch/disk_space.h"
#include "update/transfer/download.h"
#include "update/transfer/http.h"
#include "update/local/manifest_read.h"
#include "update/local/manifest_trust.h"
#include "update/transfer/mirror_set.h"
#include "update/transfer/rate_limit.h"
#include "update/fetch/scheduler.h"
#include "update/run/self_update.h"
#include "update/run/staging_choice.h"

const char kStagingFolder[] = "Ini/KVStage";

namespace {

// The pass's progress as "Pre-downloading version X: 45%, 120 MB left", a line at each
// tenth and at the end; the rest of what the pass reports stays in the log. What the
// pre-download says goes to the console of a console run; the rest only to the log.
class StagingSink : public IUpdateSink {
 public:
  StagingSink(int64_t version, const StagingProgress& report) : version_(version), report_(report) {}
  void status(UpdateStatus, int32_t, int32_t, const std::string&) override {}
  void failed(UpdateStatus, int32_t, int32_t, const Failure&) override {}
  void version(int64_t, const std::string&, const std::string&) override {}
  void progress(ProgressKind kind, uint64_t done, uint64_t total) override {
    // A total of zero would make the division below fail.
    if (kind != ProgressKind::Download || total == 0) return;
    // The caller hears of each download report, before the filter that thins out the console
    // lines.
    if (report_) report_(version_, done, total);
    // Multiplying first keeps the integer division from giving zero: 90 of 200 MB is 900 / 200 =
    // 4, so the next line comes at 100 MB.
    const int tenth = static_cast<int>(done * 10 / total);
    if (tenth <= shownTenth_) return;
    shownTenth_ = tenth;
    consolePrintf("%s", predownloadLine(version_, done, total).c_str());
  }

 private:
  int64_t version_;
  // Held by reference, so the function must outlive the sink; fetchStaged keeps its sink local to
  // the call that received it.
  const StagingProgress& report_;
  // Below zero, so that the first report prints a line even at tenth 0.
  int shownTenth_ = -1;
};

// The upcoming manifest, trusted, into manifest; else the outcome, logged.
bool fetchUpcoming(const LauncherSettings& settings, PatchManifest& manifest, StagingOutcome& outcome, HANDLE cancel) {
  std::string body;
  const TransferResult fetched = fetchPatchFile(settings, L"/upcoming", kManifestLimit, body, cancel);
  // Kept apart from other failures because only NoUpcoming lets stageUpcomingRelease go on to
  // clear the folder; a server error must not cost the player what is already staged.
  if (fetched.outcome == TransferOutcome::HttpStatus && fetched.status == 404) {
    logPrintf("upcoming release: none on the server");
    outcome = StagingOutcome::NoUpcoming;
    return false;
  }
  // The outcome is set ahead of each check, so that a plain return false carries the right one.
  outcome = StagingOutcome::NotFetched;
  if (!fetched.done()) {
    consolePrintf("upcoming release: not fetched: %s", fetched.text.c_str());
    return false;
  }
  std::string error;
  // From here on the default is Refused, which also covers a release state that cannot be loaded:
  // without it the version cannot be compared.
  outcome = StagingOutcome::Refused;
  if (!readManifestLogged(body, manifest, error, ownExeKey())) {
    consolePrintf("upcoming release refused: %s", error.c_str());
    return false;
  }
  switch (checkManifestTrust(settings, body, manifest.version, error, cancel)) {
    case ManifestTrust::Trusted: break;
    case ManifestTrust::Refused: consolePrintf("upcoming release refused: %s", error.c_str()); return false;
    // Neither trusted nor refused means the question stayed open, so it counts as not fetched
    // rather than as a bad release.
    default:
      outcome = StagingOutcome::NotFetched;
      consolePrintf("upcoming release: not fetched: %s", error.c_str());
      return false;
  }
  ReleaseState state;
  if (!loadReleaseState(state, error)) {
    consolePrintf("upcoming release refused: %s", error.c_str());
    return false;
  }
  // An equal version is refused too: with 12 as the highest, 12 is turned down and 13 passes.
  if (manifest.version <= state.highestVersion) {
    consolePrintf("upcoming release refused: version %lld is not above %lld installed here",
              static_cast<long long>(manifest.version), static_cast<long long>(state.highestVersion));
    return false;
  }
  return true;
}

// A file that cannot be deleted is logged and skipped, and does not stop the pre-download.
void deleteUnneeded(const std::vector<std::string>& names) {
  uint32_t gone = 0;
  for (const std::string& name : names)
    if (DeleteFileW(stagedPath(name).c_str()))
      ++gone;
    else
      logPrintf("cannot delete %s/%s: %s", kStagingFolder, name.c_str(), errorText(GetLastError()).c_str());
  if (gone) logPrintf("pre-download: deleted %u staged files no release needs", gone);
}

// The contents to fetch as the entries of a manifest of their own, each at its staged path.
PatchManifest stagingManifest(const std::vector<StagedContent>& contents) {
  PatchManifest staging;
  ManifestTexts texts(4096);
  for (const StagedContent& content : contents) {
    // The digest serves as both the expected hash and the file name, so a later listing of the
    // folder tells which content is there.
    staging.files.push_back(makeManifestFile(content.sha256, content.size, "-",
                                             std::string(kStagingFolder) + "/" + content.sha256, &texts));
  }
  return staging;
}

StagingOutcome goesOnLater(int64_t version) {
  consolePrintf("pre-download of version %lld not finished: it goes on at the next run", static_cast<long long>(version));
  return StagingOutcome::Unfinished;
}

StagingOutcome fetchStaged(const LauncherSettings& settings, int64_t version, const StagingPlan& plan,
                           const StagingForms& forms, HANDLE cancel, const StagingProgress& progress) {
  consolePrintf("pre-download of version %lld: %u files, %llu bytes to fetch, at most %u KB/s",
            static_cast<long long>(version), static_cast<unsigned>(plan.toFetch.size()),
            static_cast<unsigned long long>(plan.fetchBytes), settings.predownloadKBps);
  StagingSink sink(version, progress);
  // Staged content takes the disk's room as the update would: a pre-download never fills
  // the disk the live game needs (the check keeps its margin free).
  const PatchManifest staging = stagingManifest(plan.toFetch);
  // The whole staging manifest is wanted, so the list holds every index: 0, 1, 2 for three files.
  std::vector<size_t> list;
  for (size_t i = 0; i < staging.files.size(); ++i) list.push_back(i);
  // The sink ignores failure reports, so the message for the user has to be printed here.
  if (!roomForDownloads(staging, list, false, sink)) {
    consolePrintf("pre-download of version %lld waits: not enough disk space", static_cast<long long>(version));
    return StagingOutcome::Unfinished;
  }
  std::vector<std::string> missing;
  const PhaseResult result = fetchIntoStaging(settings, plan.toFetch, cancel, sink, &forms.standard, &missing);
  // An empty result means that the pass ended without a failure. Standard files the server lacks
  // do not count as one, so the release is still Staged.
  if (!result) {
    if (!missing.empty())
      consolePrintf("pre-download of version %lld: %u standard files are not on the server: the update fetches "
                    "them in HD",
                    static_cast<long long>(version), static_cast<unsigned>(missing.size()));
    return StagingOutcome::Staged;
  }
  // Any result other than a cancel becomes Unfinished: a failed pre-download must not look like a
  // failed update.
  if (*result == RunResult::Cancelled) return StagingOutcome::Cancelled;
  return goesOnLater(version);
}

// What the release needs, in the forms this player's update takes, planned against the
// staging folder; false (outcome set) when that cannot be known yet.
bool planForPlayer(const LauncherSettings& settings, const InstalledRelease& installed, PatchManifest* upcoming,
                   StagingForms& forms, StagingPlan& plan, StagingOutcome& outcome, HANDLE cancel) {
  // Without an upcoming release there are no choices to apply, and the plan only serves to find
  // staged files that can go.
  if (upcoming) {
    // Has to come before planStaging, which works from the same manifest and the forms chosen
    // here.
    switch (applyStagingChoice(settings, installed.choice, *upcoming, forms, cancel)) {
      case ChoiceOutcome::Applied: break;
      case ChoiceOutcome::Cancelled: outcome = StagingOutcome::Cancelled; return false;
      case ChoiceOutcome::NotFetched: outcome = goesOnLater(upcoming->version); return false;
    }
  }
  plan = planStaging(upcoming, installed.manifest, listStagedFiles());
  return true;
}

}  // namespace

std::wstring stagedPath(const std::string& name) {
  return baseDirPathAscii(std::string(kStagingFolder) + "/" + name);
}

std::vector<StagedName> listStagedFiles() {
  std::vector<StagedName> found;
  const std::wstring folder = baseDirPathAscii(kStagingFolder);
  // A folder that is a link counts as empty. Its listing would otherwise name files somewhere
  // else, and deleteUnneeded acts on plans made from this list.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    // Also drops the "." and ".." entries, which are directories.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // Windows ignores case in file names but text comparison does not, so names are brought to one
    // case.
    const std::string name = asciiLower(wideToUtf8(data.cFileName));
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes. The cast has to
    // come before the shift, or the high half would be lost.
    found.push_back({name, (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

PhaseResult fetchIntoStaging(const LauncherSettings& settings, const std::vector<StagedContent>& contents,
                             HANDLE cancel, IUpdateSink& sink, const std::set<std::string>* standardForms,
                             std::vector<std::string>* missing) {
  const PatchManifest staging = stagingManifest(contents);
  std::vector<size_t> list;
  // Indexes into the staging manifest, not digests, since the scheduler refers to files by entry.
  std::set<size_t> standardEntries;
  uint64_t bytes = 0;
  for (size_t i = 0; i < staging.files.size(); ++i) {
    list.push_back(i);
    bytes += staging.files[i].size;
    if (standardForms && standardForms->count(staging.files[i].sha256)) standardEntries.insert(i);
  }
  HashCache cache;    // staged content is found by its name, not by the cache
  PackStore noPacks;  // never loaded: staged content is loose
  // Declared before the scheduler, which gets only a raw pointer: locals are destroyed in reverse
  // order, so the mirrors outlive it.
  std::unique_ptr<MirrorSet> mirrors = MirrorSet::fromSettings(settings, cancel);
  DownloadScheduler scheduler(settings, staging, list, false, cancel, sink, noPacks, cache, bytes);
  // The cache above is a throwaway that knows nothing of the installed files, so it is not saved
  // along the way.
  scheduler.periodicCacheSave = false;
  scheduler.useMirrors(mirrors.get());
  // A standard form the server lacks is not staged: the update then fetches the HD form.
  if (!standardEntries.empty()) scheduler.standardFiles = &standardEntries;
  // Needed by the call but then dropped, so nothing the pass notes there reaches the update's own
  // result.
  UpdateResult flags;
  const PhaseResult result = scheduler.runDownloads(flags);
  if (missing)
    for (size_t entry : scheduler.missingStandardFiles) missing->push_back(staging.files[entry].sha256);
  return result;
}

StagingOutcome stageUpcomingRelease(const LauncherSettings& settings, const InstalledRelease& installed, HANDLE cancel,
                                    const StagingProgress& progress) {
  PatchManifest upcoming;
  StagingOutcome outcome = StagingOutcome::NoUpcoming;
  const bool have = fetchUpcoming(settings, upcoming, outcome, cancel);
  // A refused or unreachable upcoming release leaves what was staged: it may come back.
  if (!have && outcome != StagingOutcome::NoUpcoming) return outcome;
  std::string error;
  // Tested before anything is deleted or written in the folder, and before the limit changes, so
  // this return has nothing to restore. The name x is only a sample file in the folder.
  if (!refuseLinks(kStagingFolder, {stagedPath("x")}, error)) return StagingOutcome::NotFetched;
  // Kilobytes to bytes, 500 becoming 500000, widened first so that a large setting does not
  // overflow 32 bits. No return may come between here and the line that sets the normal limit
  // back, or later downloads would keep the pre-download's rate.
  setTransferLimit(static_cast<uint64_t>(settings.predownloadKBps) * 1000);
  StagingForms forms;
  StagingPlan plan;
  if (planForPlayer(settings, installed, have ? &upcoming : nullptr, forms, plan, outcome, cancel)) {
    // Deleting comes before fetching, so that the space it frees counts in the disk check of
    // fetchStaged.
    deleteUnneeded(plan.toDelete);
    if (have)
      outcome = plan.toFetch.empty() ? StagingOutcome::Staged
                                     : fetchStaged(settings, upcoming.version, plan, forms, cancel, progress);
  }
  setTransferLimit(static_cast<uint64_t>(settings.maxKBps) * 1000);
  if (!have) return outcome;
  // Closes with done equal to total, even when nothing had to be fetched. The call is then 0 of 0,
  // so a receiver must not divide by the total unchecked.
  if (progress && outcome == StagingOutcome::Staged) progress(upcoming.version, plan.fetchBytes, plan.fetchBytes);
  if (outcome == StagingOutcome::Staged)
    consolePrintf("pre-download of version %lld complete: %u files, %llu bytes staged",
              static_cast<long long>(upcoming.version), plan.stagedCount + static_cast<uint32_t>(plan.toFetch.size()),
              static_cast<unsigned long long>(plan.stagedBytes + plan.fetchBytes));
  return outcome;
}
