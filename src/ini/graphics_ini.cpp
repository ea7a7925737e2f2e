/*
 * Puts a downloaded graphics INI in place while keeping keys the launcher wrote locally, and
 * writes those keys. placeShippedGraphicsIni takes the lock and runs up to three rounds; each
 * looks at the target, then moves the download there, or merges both texts, replaces the target
 * and reads it back. A Placement carries the paths and the outcome through the steps.
 * ensureGraphicsIniMarked works under the same lock and puts the mark into a file it creates; a
 * later placement merges only into a file with that mark.
 */
#include "ini/graphics_ini.h"

#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/ini_text.h"
#include "ini/language_keys.h"

namespace {

GraphicsIniProbe probeFunction = nullptr;
void* probeContext = nullptr;

void probe(GraphicsIniPoint point, const std::wstring& target) {
  if (probeFunction) probeFunction(point, target, probeContext);
}

std::string lastErrorText() { return errorText(GetLastError()); }

// Rounds 1 and 2 may ask for another; a third Again ends the placement as LeftAlone.
constexpr int kMaxRounds = 3;

// Done means finish has set the result. Again promises that the download is still on disk, because
// the next round needs it.
enum class RoundEnd { Done, Again };

struct Placement {
  std::wstring downloaded;
  std::wstring target;
  std::wstring work;  // target + ".kvmerge", only while a merged text waits to replace it
  GraphicsIniResult result = GraphicsIniResult::Failed;
  std::string error;
};

// dropDownload is false where the download was already moved or deleted, and where a failed look
// or rename leaves it on disk.
RoundEnd finish(Placement& p, GraphicsIniResult result, bool dropDownload) {
  if (dropDownload) DeleteFileW(p.downloaded.c_str());
  p.result = result;
  return RoundEnd::Done;
}

// The target is not there (or cannot be looked at): the download goes in place as it is.
RoundEnd placeWhereMissing(Placement& p) {
  // This is the error of GetFileAttributesW in placeRound, so no other system call may come
  // between the two.
  const DWORD look = GetLastError();
  // An error such as access denied does not prove that the target is absent, so nothing is moved.
  if (!isMissingError(look)) {
    p.error = "look: " + errorText(look);
    return finish(p, GraphicsIniResult::Failed, false);
  }
  // Without MOVEFILE_REPLACE_EXISTING a file that appeared since the look makes the move fail
  // instead of being overwritten; the next round then treats it as the local file.
  if (MoveFileExW(p.downloaded.c_str(), p.target.c_str(), MOVEFILE_WRITE_THROUGH))
    return finish(p, GraphicsIniResult::Placed, false);
  const DWORD move = GetLastError();
  if (move == ERROR_ALREADY_EXISTS || move == ERROR_FILE_EXISTS) return RoundEnd::Again;
  p.error = "rename: " + errorText(move);
  return finish(p, GraphicsIniResult::Failed, false);
}

// The local text, the shipped one and their merge; false (the placement finished) when
// the local file is not marked or one of them cannot be read or merged.
bool mergeWithLocal(Placement& p, std::string& local, std::string& shipped, std::string& merged) {
  if (!readWholeFile(p.target, local, kGraphicsIniMaxBytes)) {
    logPrintf("p955 (ini): cannot read Ini\\KVGraphics.ini (%s): the local file is left alone",
              lastErrorText().c_str());
    finish(p, GraphicsIniResult::LeftAlone, true);
    return false;
  }
  // Without the mark the local file is not the launcher's own creation, so it wins over the
  // shipped one.
  if (!hasNotShippedMark(local)) {
    finish(p, GraphicsIniResult::Kept, true);
    return false;
  }
  const bool shippedRead = readWholeFile(p.downloaded, shipped, kGraphicsIniMaxBytes);
  // An empty download counts as unreadable. It gets its own reason text because the read succeeded
  // and GetLastError would explain nothing.
  if (!shippedRead || shipped.empty()) {
    const std::string why = shippedRead ? "the file is empty" : lastErrorText();
    logPrintf("p955 (ini): the downloaded shipped file cannot be read (%s): the local file is left "
              "alone, the mark stays",
              why.c_str());
    finish(p, GraphicsIniResult::LeftAlone, true);
    return false;
  }
  std::string mergeError;
  if (!mergeIniText(shipped, local, merged, mergeError)) {
    logPrintf("p955 (ini): cannot merge (%s): the local file is left alone, the mark stays",
              mergeError.c_str());
    finish(p, GraphicsIniResult::LeftAlone, true);
    return false;
  }
  return true;
}

// After a merged file that does not read back: the old bytes go back.
RoundEnd rollBack(Placement& p, const std::string& local) {
  logPrintf("p955 (ini): the merged file does not read back - the old content is put back");
  // The old bytes take the same way as the merged ones: written to the work file, then swapped in
  // by a rename, so a failed write does not touch the target.
  bool restored = writeFileFlushed(p.work, local);
  if (restored) {
    probe(GraphicsIniPoint::RollingBack, p.target);
    restored = MoveFileExW(p.work.c_str(), p.target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  // Taken before the two deletes, which can change the last error. After a successful move the
  // work file is already gone and its delete does nothing.
  const DWORD err = restored ? 0 : GetLastError();
  DeleteFileW(p.work.c_str());
  DeleteFileW(p.downloaded.c_str());
  if (restored) return finish(p, GraphicsIniResult::LeftAlone, false);
  // Neither the merged nor the old bytes are known to be there: not a case of "left alone".
  p.error = "roll back: " + errorText(err);
  logPrintf("p955 (ini): the old content cannot be put back (%s): Ini\\KVGraphics.ini is not as it was",
            errorText(err).c_str());
  return finish(p, GraphicsIniResult::Failed, false);
}

// The merged text written beside the target, put in its place unless the target changed
// meanwhile, and read back.
RoundEnd replaceWithMerged(Placement& p, const std::string& local, const std::string& shipped,
                           const std::string& merged, int round) {
  if (!writeFileFlushed(p.work, merged)) {
    const DWORD err = GetLastError();
    DeleteFileW(p.work.c_str());
    logPrintf("p955 (ini): cannot write %s (%s): the local file is left alone, the mark stays",
              wideToUtf8(p.work).c_str(), errorText(err).c_str());
    return finish(p, GraphicsIniResult::LeftAlone, true);
  }
  probe(GraphicsIniPoint::WorkFileWritten, p.target);
  // local holds the bytes the merge was made from. If the target differs now, the merge is out of
  // date and replacing would lose the newer write.
  if (!fileHasBytes(p.target, local)) {
    DeleteFileW(p.work.c_str());
    logPrintf("p955 (ini): Ini\\KVGraphics.ini changed while it was merged: again (round %d)", round);
    return RoundEnd::Again;
  }
  if (!MoveFileExW(p.work.c_str(), p.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The text is fetched before logging and deleting, since either may change the last error.
    const std::string why = lastErrorText();
    logPrintf("p955 (ini): cannot replace Ini\\KVGraphics.ini (%s): the local file is left alone, the "
              "mark stays",
              why.c_str());
    DeleteFileW(p.work.c_str());
    return finish(p, GraphicsIniResult::LeftAlone, true);
  }
  probe(GraphicsIniPoint::Replaced, p.target);
  std::string back;
  // An unreadable target leads to the roll back; a readable one with other bytes is another
  // program's write and leads to a new round. If that write carries no mark, the next round ends
  // as Kept.
  if (!readWholeFile(p.target, back, kGraphicsIniMaxBytes)) return rollBack(p, local);
  if (back == merged) {
    DeleteFileW(p.downloaded.c_str());
    logPrintf("p955 (ini): the shipped Ini\\KVGraphics.ini (%u bytes) and the local keys (%u bytes, "
              "marked) are merged: %u bytes, the mark is gone",
              static_cast<unsigned>(shipped.size()), static_cast<unsigned>(local.size()),
              static_cast<unsigned>(merged.size()));
    return finish(p, GraphicsIniResult::Placed, false);
  }
  // Someone wrote the file after the replace: theirs is the newer write, so it is not
  // overwritten with the old content; the next round looks at it afresh.
  logPrintf("p955 (ini): Ini\\KVGraphics.ini was written by another program after the merge: that "
            "write is kept, again (round %d)",
            round);
  return RoundEnd::Again;
}

// One attempt from the look at the target to the read-back; Again when another program
// wrote the target in the meantime.
RoundEnd placeRound(Placement& p, int round) {
  // placeWhereMissing reads the last error set here, so it has to be called straight away.
  if (GetFileAttributesW(p.target.c_str()) == INVALID_FILE_ATTRIBUTES) return placeWhereMissing(p);
  std::string local, shipped, merged;
  if (!mergeWithLocal(p, local, shipped, merged)) return RoundEnd::Done;
  return replaceWithMerged(p, local, shipped, merged, round);
}

}  // namespace

bool isGraphicsIniPath(const std::wstring& path) {
  return lowerCopy(path) == lowerCopy(graphicsIniPath());
}

// The comparison is exact, so the key must already be lower-case. A local file that cannot be read
// counts as unmarked.
bool isMarkedGraphicsIniEntry(const std::string& key) {
  if (key != "ini/kvgraphics.ini") return false;
  std::string text;
  return readWholeFile(graphicsIniPath(), text, kGraphicsIniMaxBytes) && hasNotShippedMark(text);
}

GraphicsIniResult placeShippedGraphicsIni(const std::wstring& downloaded, const std::wstring& target,
                                          std::string& error) {
  // Held until the return, so all rounds and a roll back run under one hold. The byte comparison
  // and the rounds deal with writers that do not take this lock.
  GraphicsIniLockHold hold;
  Placement p;
  p.downloaded = downloaded;
  p.target = target;
  p.work = target + L".kvmerge";
  for (int round = 1;; ++round) {
    if (placeRound(p, round) == RoundEnd::Done) break;
    if (round == kMaxRounds) {
      logPrintf("p955 (ini): Ini\\KVGraphics.ini kept changing: the local file is left alone, the mark "
                "stays");
      finish(p, GraphicsIniResult::LeftAlone, true);
      break;
    }
  }
  error = p.error;
  return p.result;
}

bool ensureGraphicsIniMarked(const std::wstring& path, const std::wstring& locale) {
  bool ok = false;
  DWORD lastError = 0;
  {
    GraphicsIniLockHold hold;
    // Any other failure of the look counts as "there", so the mark is not put into a file that may
    // exist already.
    const bool missing = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
                         isMissingError(GetLastError());
    if (!missing) {
      // An existing file gets the language keys but no mark; with one, the next placement would
      // merge into it instead of keeping it.
      ok = writeLanguageKeys(path, locale, true);
      lastError = GetLastError();
    } else {
      bool markWritten = false;
      // The mark goes in before the language keys, so a file cut short after the first write is
      // still recognised as the launcher's. If the mark cannot be written, the keys are tried all
      // the same.
      if (ensureParentDir(path))
        markWritten = WritePrivateProfileStringW(L"Launcher", L"NotShipped", L"1", path.c_str()) != 0;
      ok = writeLanguageKeys(path, locale, true);
      lastError = GetLastError();
      logPrintf("p955 (ini): Ini\\KVGraphics.ini was not there: written with the language keys and the "
                "mark [Launcher] NotShipped=1 (%s); the update merges the shipped file with them",
                markWritten ? "mark written" : "MARK NOT WRITTEN");
    }
  }
  // Set again after the hold has ended, because logging and releasing the lock may have changed
  // it.
  SetLastError(lastError);
  return ok;
}

bool applyLanguageToGameIni(const std::wstring& locale) {
  if (previewMode) return true;
  return ensureGraphicsIniMarked(graphicsIniPath(), locale);
}

void setGraphicsIniProbe(GraphicsIniProbe function, void* context) {
  probeFunction = function;
  probeContext = context;
}
