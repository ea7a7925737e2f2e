// Placing a downloaded shipped graphics INI. Placement and merge are byte-exact (the file is
// only ever written whole by the launcher here); the language keys go through the system's
// INI writer, which under wine rewrites the file, so those are checked by reading keys.
#include <gtest/gtest.h>

#include <functional>

#include "base/files.h"
#include "base/handles.h"
#include "base/process.h"
#include "ini/graphics_ini.h"
#include "formats/ini_text.h"
#include "ini_test_util.h"

namespace {

// Carries the mark [Launcher] NotShipped=1, a Locale that differs from the shipped one and a key
// the shipped file lacks, so a merge has something to drop, override and add. Its CRLF line ends
// differ from the shipped LF.
const std::string kLocal =
    "[Launcher]\r\nNotShipped=1\r\n[Language]\r\nLocale=zh-HK\r\n[Graphics]\r\nWindowWidth=1280\r\n";
// The two high bytes in the comment are not valid UTF-8, so a merge that converted the text would
// not keep them.
const std::string kShipped = "; \xb0\xa1 shipped\n[Language]\nLocale=zh-CN\n\n[Graphics]\nGfxApi=0\n";

// Gives the expected bytes through the same merge the placement uses. The first test also compares
// one result with a literal, so the merge itself is pinned as well.
std::string merged(const std::string& shipped, const std::string& local) {
  std::string out, error;
  EXPECT_TRUE(mergeIniText(shipped, local, out, error)) << error;
  return out;
}

// Runs a probe at the placement's fixed points for the lifetime of the object.
class Probe {
 public:
  using Action = std::function<void(GraphicsIniPoint, const std::wstring&)>;
  // The probe is registered with this object's address, so the action is stored before the call
  // and the object must stay where it is while a placement runs.
  explicit Probe(Action action) : action_(std::move(action)) { setGraphicsIniProbe(&Probe::call, this); }
  // Without this a later placement would call into a destroyed object.
  ~Probe() { setGraphicsIniProbe(nullptr, nullptr); }

 private:
  static void call(GraphicsIniPoint point, const std::wstring& target, void* self) {
    static_cast<Probe*>(self)->action_(point, target);
  }
  Action action_;
};

struct Placed {
  GraphicsIniResult result;
  std::string error;
};

Placed place(const std::wstring& download, const std::wstring& target) {
  Placed p;
  p.result = placeShippedGraphicsIni(download, target, p.error);
  return p;
}

struct PlacementJob {
  std::wstring download, target;
  // Starts as Failed, so a thread that never got to the placement cannot pass for a success.
  GraphicsIniResult result = GraphicsIniResult::Failed;
};

// The job belongs to the test's stack and must outlive the thread. The result may be read only
// after the wait has seen the thread end; the error text is dropped.
DWORD WINAPI placeOnThread(void* arg) {
  PlacementJob* job = static_cast<PlacementJob*>(arg);
  std::string error;
  job->result = placeShippedGraphicsIni(job->download, job->target, error);
  return 0;
}

}  // namespace

// The shipped file gives the order, the comment and the line ends. The local Locale wins,
// WindowWidth is added, GfxApi stays as shipped and the marked [Launcher] section disappears.
TEST(GraphicsIniPlacement, MarkedFileMergedByteForByte) {
  TempDir dir;
  const std::wstring target = dir.file(L"KVGraphics.ini"), download = target + L".kvdl";
  ASSERT_TRUE(writeBytes(target, kLocal));
  ASSERT_TRUE(writeBytes(download, kShipped));
  LogWatch log;
  const Placed p = place(download, target);
  EXPECT_EQ(p.result, GraphicsIniResult::Placed);
  const std::string expected = merged(kShipped, kLocal);
  EXPECT_EQ(readBytes(target), expected);
  EXPECT_EQ(expected,
            "; \xb0\xa1 shipped\n[Language]\nLocale=zh-HK\n\n[Graphics]\nGfxApi=0\nWindowWidth=1280\n");
  // The merge goes through a work file beside the target, which must not stay behind, and neither
  // may the download.
  EXPECT_FALSE(fileExists(target + L".kvmerge"));
  EXPECT_FALSE(fileExists(download));
  EXPECT_TRUE(log.has(formatString("p955 (ini): the shipped Ini\\KVGraphics.ini (%u bytes) and the local keys "
                                   "(%u bytes, marked) are merged: %u bytes, the mark is gone",
                                   unsigned(kShipped.size()), unsigned(kLocal.size()), unsigned(expected.size()))))
      << log.added();
}

// Every way a placement can fail to merge: the local file stays byte for byte, no work file
// is left, and the download is gone.
TEST(GraphicsIniPlacement, FailuresLeaveTheLocalFile) {
  enum Setup { NoDownload, EmptyDownload, HeldExclusively, HeldWithoutDeleteSharing, Utf16Shipped,
               MarkedShipped, WorkFileBlocked, TargetIsFolder };
  struct Case {
    const char* what;
    Setup setup;
    const char* logged;
  } cases[] = {
      {"download missing", NoDownload,
       "p955 (ini): the downloaded shipped file cannot be read (2 "},
      {"download empty", EmptyDownload,
       "p955 (ini): the downloaded shipped file cannot be read (the file is empty): the local file is left "
       "alone, the mark stays"},
      {"target held exclusively", HeldExclusively, "p955 (ini): cannot read Ini\\KVGraphics.ini (32 "},
      {"target held without delete sharing", HeldWithoutDeleteSharing,
       "p955 (ini): cannot replace Ini\\KVGraphics.ini ("},
      {"shipped UTF-16", Utf16Shipped,
       "p955 (ini): cannot merge (the shipped file is UTF-16): the local file is left alone, the mark stays"},
      {"shipped carries the mark", MarkedShipped,
       "p955 (ini): cannot merge (the mark is still in the merged text): the local file is left alone, the "
       "mark stays"},
      {"work file cannot be written", WorkFileBlocked, ".kvmerge ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::wstring target = dir.file(L"KVGraphics.ini"), download = target + L".kvdl";
    ASSERT_TRUE(writeBytes(target, kLocal));
    // The special downloads are written first; the general step further down fills in the normal
    // one only where no file exists yet. An empty file already exists, so it stays empty.
    if (c.setup == EmptyDownload) {
      ASSERT_TRUE(writeBytes(download, ""));
    }
    if (c.setup == Utf16Shipped) {
      // The length is given because the text holds zero bytes: a two-byte UTF-16 mark and three
      // two-byte characters make 8. Without it the string would end at the first zero.
      ASSERT_TRUE(writeBytes(download, std::string("\xFF\xFE[\0A\0]\0", 8)));
    }
    if (c.setup == MarkedShipped) {
      // The mark arrives with the shipped text here, so dropping it from the local side would not
      // be enough and the merge has to be refused.
      ASSERT_TRUE(writeBytes(download, kShipped + "[Launcher]\nNotShipped=1\n"));
    }
    if (c.setup != NoDownload && !fileExists(download)) {
      ASSERT_TRUE(writeBytes(download, kShipped));
    }
    // A folder in the work file's place: it cannot be created as a file (nor deleted as one).
    if (c.setup == WorkFileBlocked) {
      ASSERT_TRUE(CreateDirectoryW((target + L".kvmerge").c_str(), nullptr));
    }
    UniqueHandle holder;
    // No sharing at all: already the placement's read of the target fails, with system error 32, a
    // sharing violation.
    if (c.setup == HeldExclusively) holder = openFile(target.c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    // Reading and writing are shared but deleting is not, so the merge gets as far as the replace
    // and fails only there.
    if (c.setup == HeldWithoutDeleteSharing)
      holder = openFile(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    // If the hold did not succeed, the placement would simply work and the case would test
    // nothing.
    if (c.setup == HeldExclusively || c.setup == HeldWithoutDeleteSharing) {
      ASSERT_TRUE(holder.valid());
    }

    LogWatch log;
    const Placed p = place(download, target);
    // Must come before the target is read back, because the exclusive hold would shut out the
    // test's own read as well.
    holder.reset();
    EXPECT_EQ(p.result, GraphicsIniResult::LeftAlone);
    EXPECT_EQ(readBytes(target), kLocal);
    EXPECT_FALSE(fileExists(download));
    // In the blocked case the folder made by the test still sits under that name.
    if (c.setup != WorkFileBlocked) {
      EXPECT_FALSE(fileExists(target + L".kvmerge"));
    }
    EXPECT_TRUE(log.has(c.logged)) << log.added();
    // One failure, one line: a second message with this prefix would mean that the placement went
    // on after giving up.
    EXPECT_EQ(log.count("p955 (ini): "), 1u) << log.added();
  }
}

// Three starting points without a mark to merge: a local file that is not marked wins over the
// shipped one, a missing one is filled by a plain move, and with neither the move itself fails.
TEST(GraphicsIniPlacement, UnmarkedKeptMissingPlaced) {
  TempDir dir;
  // No mark: never merged, the download is dropped.
  const std::wstring unmarked = dir.file(L"f.ini");
  const std::string local = "[Language]\r\nLocale=zh-HK\r\n";
  ASSERT_TRUE(writeBytes(unmarked, local));
  ASSERT_TRUE(writeBytes(unmarked + L".kvdl", kShipped));
  EXPECT_EQ(place(unmarked + L".kvdl", unmarked).result, GraphicsIniResult::Kept);
  EXPECT_EQ(readBytes(unmarked), local);
  EXPECT_FALSE(fileExists(unmarked + L".kvdl"));

  // No local file: the shipped bytes are moved into place unchanged.
  const std::wstring missing = dir.file(L"g.ini");
  ASSERT_TRUE(writeBytes(missing + L".kvdl", kShipped));
  EXPECT_EQ(place(missing + L".kvdl", missing).result, GraphicsIniResult::Placed);
  EXPECT_EQ(readBytes(missing), kShipped);
  EXPECT_FALSE(fileExists(missing + L".kvdl"));

  // Neither: a failure with the system's text, the (absent) download untouched.
  const Placed none = place(dir.file(L"none.kvdl"), dir.file(L"none.ini"));
  EXPECT_EQ(none.result, GraphicsIniResult::Failed);
  // Only the start is compared: operation and error number are fixed, the system's text after them
  // depends on its language. Error 2 is "file not found".
  EXPECT_EQ(none.error.rfind("rename: 2 ", 0), 0u) << none.error;

  // A target the system cannot even look at: "look: " and the download stays for a retry.
  ASSERT_TRUE(writeBytes(dir.file(L"h.kvdl"), kShipped));
  const Placed look = place(dir.file(L"h.kvdl"), dir.file(L"bad<name>.ini"));
  EXPECT_EQ(look.result, GraphicsIniResult::Failed);
  // Error 123 is an invalid name, caused by the angle brackets. Since nothing is known about the
  // target, the download is not used up.
  EXPECT_EQ(look.error.rfind("look: 123 ", 0), 0u) << look.error;
  EXPECT_TRUE(fileExists(dir.file(L"h.kvdl")));
}

TEST(GraphicsIniPlacement, TargetChangingDuringTheMergeIsMergedAfresh) {
  TempDir dir;
  const std::wstring target = dir.file(L"KVGraphics.ini"), download = target + L".kvdl";
  // The game writes the file between the merge and the replace of every round.
  {
    ASSERT_TRUE(writeBytes(target, kLocal));
    ASSERT_TRUE(writeBytes(download, kShipped));
    int writes = 0;
    std::string last;
    Probe probe([&](GraphicsIniPoint point, const std::wstring& t) {
      // The probe is called at several points; only the one after the work file is written lies
      // between the merge and the replace.
      if (point != GraphicsIniPoint::WorkFileWritten) return;
      // The counter makes each write differ from the one before, so every round sees a change. The
      // text still starts with the marked local file, so the placement keeps trying instead of
      // stopping at an unmarked file.
      last = kLocal + "Write=" + std::to_string(++writes) + "\r\n";
      writeBytes(t, last);
    });
    LogWatch log;
    EXPECT_EQ(place(download, target).result, GraphicsIniResult::LeftAlone);
    // Three rounds are the limit. After that the last write of the game must stand untouched, and
    // the download is given up.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(readBytes(target), last);
    for (int round = 1; round <= 3; ++round)
      EXPECT_TRUE(log.has(formatString("p955 (ini): Ini\\KVGraphics.ini changed while it was merged: again "
                                       "(round %d)", round)));
    EXPECT_TRUE(log.has("p955 (ini): Ini\\KVGraphics.ini kept changing: the local file is left alone, the "
                        "mark stays"));
    EXPECT_FALSE(log.has("(round 4)"));
    EXPECT_FALSE(fileExists(target + L".kvmerge"));
    EXPECT_FALSE(fileExists(download));
  }
  // Once only: the second round merges the new content.
  {
    // Both files are set up again, because the first block used up the download and left the
    // target with the last write in it.
    ASSERT_TRUE(writeBytes(target, kLocal));
    ASSERT_TRUE(writeBytes(download, kShipped));
    const std::string newer = kLocal + "[Sound]\r\nMusic=5\r\n";
    bool written = false;
    Probe probe([&](GraphicsIniPoint point, const std::wstring& t) {
      // The flag is set from the write's own result, so a failed write is tried again at the next
      // round instead of passing as done.
      if (point == GraphicsIniPoint::WorkFileWritten && !written) written = writeBytes(t, newer);
    });
    EXPECT_EQ(place(download, target).result, GraphicsIniResult::Placed);
    // Music=5 exists only in the newer text, so finding it shows that the second round read the
    // target again.
    EXPECT_EQ(readBytes(target), merged(kShipped, newer));
  }
}

// After the replace, a read-back that differs is someone's newer write: it is kept, never
// rolled back over; a rollback that fails is a failure, not "left alone".
TEST(GraphicsIniPlacement, ReadBackAndRollback) {
  struct Case {
    const char* what;
    const char* newerWrite;  // written by "the game" right after the replace, or null
    bool holdAtReadBack;     // target unreadable when read back
    bool releaseBeforeRollback;
    GraphicsIniResult result;
    const char* logged;
  } cases[] = {
      {"newer unmarked write kept", "[Language]\r\nLocale=en\r\n", false, false, GraphicsIniResult::Kept,
       "p955 (ini): Ini\\KVGraphics.ini was written by another program after the merge: that write is kept, "
       "again (round 1)"},
      {"newer marked write merged", "[Launcher]\r\nNotShipped=1\r\n[Graphics]\r\nGfxApi=11\r\n", false, false,
       GraphicsIniResult::Placed, "again (round 1)"},
      {"unreadable, rolled back", nullptr, true, true, GraphicsIniResult::LeftAlone,
       "p955 (ini): the merged file does not read back - the old content is put back"},
      {"unreadable, rollback fails", nullptr, true, false, GraphicsIniResult::Failed,
       "p955 (ini): the old content cannot be put back ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::wstring target = dir.file(L"KVGraphics.ini"), download = target + L".kvdl";
    ASSERT_TRUE(writeBytes(target, kLocal));
    ASSERT_TRUE(writeBytes(download, kShipped));
    UniqueHandle holder;
    // The replace can happen in more than one round. Without the flag the newer text would be
    // written after every replace and the rounds would never settle.
    bool once = false;
    Probe probe([&](GraphicsIniPoint point, const std::wstring& t) {
      if (point == GraphicsIniPoint::Replaced && !once) {
        once = true;
        // For the marked text the next round merges it with the shipped file, so its GfxApi=11
        // takes the place of the shipped 0. For the unmarked one the next round finds no mark and
        // keeps it.
        if (c.newerWrite) writeBytes(t, c.newerWrite);
        // Opened without sharing, so the placement's read-back fails although the replace has just
        // succeeded.
        if (c.holdAtReadBack) holder = openFile(t.c_str(), GENERIC_READ, 0, OPEN_EXISTING);
      }
      // Letting go exactly here gives the rollback a free target. In the last case the handle
      // stays open, so the old content cannot be put back.
      if (point == GraphicsIniPoint::RollingBack && c.releaseBeforeRollback) holder.reset();
    });
    LogWatch log;
    const Placed p = place(download, target);
    // The failing case still holds the target; it has to be released before the test can read the
    // file.
    holder.reset();
    EXPECT_EQ(p.result, c.result);
    EXPECT_TRUE(log.has(c.logged)) << log.added();
    EXPECT_FALSE(fileExists(target + L".kvmerge"));
    EXPECT_FALSE(fileExists(download));
    const std::string now = readBytes(target);
    if (c.result == GraphicsIniResult::Kept) {
      EXPECT_EQ(now, c.newerWrite);
    }
    if (c.result == GraphicsIniResult::Placed) {
      EXPECT_EQ(now, merged(kShipped, c.newerWrite));
    }
    if (c.result == GraphicsIniResult::LeftAlone) {
      EXPECT_EQ(now, kLocal);
    }
    if (c.result == GraphicsIniResult::Failed) {
      // The failed rollback is reported to the caller with its own prefix. The log must not say
      // "left alone", since the local file was already replaced.
      EXPECT_EQ(p.error.rfind("roll back: ", 0), 0u) << p.error;
      EXPECT_FALSE(log.has("left alone"));
    }
    // Rolling back over a write that came after the replace would lose it, so no such line may
    // appear for these cases.
    if (c.newerWrite) {
      EXPECT_FALSE(log.has("the old content is put back"));
    }
  }
}

// A placement must not touch the target while another holder has the lock. It runs on a second
// thread because this one holds the lock meanwhile.
TEST(GraphicsIniPlacement, WaitsForTheLock) {
  TempDir dir;
  const std::wstring target = dir.file(L"KVGraphics.ini"), download = target + L".kvdl";
  ASSERT_TRUE(writeBytes(target, kLocal));
  ASSERT_TRUE(writeBytes(download, kShipped));
  PlacementJob job{download, target};
  HANDLE thread;
  {
    // The inner block ends the hold: the thread is started inside it and can only finish after the
    // closing brace.
    GraphicsIniLockHold hold;
    thread = CreateThread(nullptr, 0, &placeOnThread, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The time-out is the expected outcome: after 200 ms the thread is still waiting and the
    // target is unchanged.
    EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(readBytes(target), kLocal);
  }
  // Bounded, so a lock that is never released makes the test fail instead of hanging it.
  EXPECT_EQ(WaitForSingleObject(thread, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(thread);
  EXPECT_EQ(job.result, GraphicsIniResult::Placed);
}

TEST(GraphicsIni, PathAndMarkedEntry) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring path = dir.file(L"Ini\\KVGraphics.ini");
  // The path must be the full one under the base folder. Letter case does not matter, but a
  // forward slash, a relative path or a further suffix does not match.
  struct PathCase {
    std::wstring path;
    bool is;
  } paths[] = {
      {path, true},
      {dir.path() + L"\\INI\\kvgraphics.INI", true},
      {dir.path() + L"\\Ini\\KVGraphics.ini.kvdl", false},
      {dir.path() + L"\\Ini/KVGraphics.ini", false},
      {L"Ini\\KVGraphics.ini", false},
  };
  for (const PathCase& c : paths) EXPECT_EQ(isGraphicsIniPath(c.path), c.is) << wideToUtf8(c.path);
  EXPECT_EQ(graphicsIniPath(), path);

  // Here the key is compared as it stands, in lower case with forward slashes, and the file's
  // content decides too: NotShipped=0 is no mark.
  struct EntryCase {
    const char* key;
    const char* content;  // null: no file
    bool marked;
  } entries[] = {
      {"ini/kvgraphics.ini", nullptr, false},
      {"ini/kvgraphics.ini", "[Launcher]\r\nNotShipped=1\r\n", true},
      {"ini/kvgraphics.ini", "[Launcher]\r\nNotShipped=0\r\n", false},
      {"Ini/KVGraphics.ini", "[Launcher]\r\nNotShipped=1\r\n", false},  // keys are lower-cased already
      {"ini/other.ini", "[Launcher]\r\nNotShipped=1\r\n", false},
  };
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"Ini").c_str(), nullptr));
  for (const EntryCase& c : entries) {
    // Clears the previous case's file, so a case without content really runs without one. The
    // result is ignored because the first round has nothing to delete.
    DeleteFileW(path.c_str());
    if (c.content) {
      ASSERT_TRUE(writeBytes(path, c.content));
    }
    EXPECT_EQ(isMarkedGraphicsIniEntry(c.key), c.marked) << c.key << " " << (c.content ? c.content : "-");
  }
}

TEST(GraphicsIni, EnsureMarkedAndApplyLanguage) {
  TempDir dir;
  // Reads one key through the system's INI reader. The default is empty, so a missing key shows up
  // as an empty string and fails the comparison.
  auto text = [](const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[64] = {};
    GetPrivateProfileStringW(section, key, L"", buffer, 64, file.c_str());
    return std::wstring(buffer);
  };
  // Missing, in a folder that does not exist yet: created with the mark and the keys.
  const std::wstring fresh = dir.file(L"Sub\\Ini\\a.ini");
  {
    LogWatch log;
    ASSERT_TRUE(ensureGraphicsIniMarked(fresh, L"zh-TW"));
    EXPECT_TRUE(hasNotShippedMark(readBytes(fresh)));
    EXPECT_EQ(text(fresh, L"Language", L"Locale"), L"zh-TW");
    // The code page and the traditional flag are written along with the locale: zh-TW sets the
    // flag to 1, while zh-HK below sets it to 0.
    EXPECT_EQ(text(fresh, L"Graphics", L"TextCodePage"), L"936");
    EXPECT_EQ(text(fresh, L"Graphics", L"TextTraditional"), L"1");
    EXPECT_TRUE(log.has("p955 (ini): Ini\\KVGraphics.ini was not there: written with the language keys and "
                        "the mark [Launcher] NotShipped=1 (mark written); the update merges the shipped file "
                        "with them"))
        << log.added();
  }
  // Existing: the keys only, no mark, no line.
  const std::wstring existing = dir.file(L"b.ini");
  ASSERT_TRUE(writeBytes(existing, "[Graphics]\r\nKeepSetting=77\r\n[Other]\r\nKeep=88\r\n"));
  {
    LogWatch log;
    ASSERT_TRUE(ensureGraphicsIniMarked(existing, L"zh-HK"));
    // A file that was already there may be the shipped one or the user's own, so it gets the
    // language keys but no mark, and its other keys stay.
    EXPECT_FALSE(hasNotShippedMark(readBytes(existing)));
    EXPECT_EQ(text(existing, L"Graphics", L"KeepSetting"), L"77");
    EXPECT_EQ(text(existing, L"Other", L"Keep"), L"88");
    EXPECT_EQ(text(existing, L"Language", L"Locale"), L"zh-HK");
    EXPECT_EQ(text(existing, L"Graphics", L"TextTraditional"), L"0");
    EXPECT_EQ(log.count("p955 (ini): "), 0u);
  }
  // The folder cannot be made (a file is in its place): false, the mark not written, the
  // system error of the failure kept for the caller's message.
  ASSERT_TRUE(writeBytes(dir.file(L"blocker"), "x"));
  {
    LogWatch log;
    EXPECT_FALSE(ensureGraphicsIniMarked(dir.file(L"blocker\\Ini\\c.ini"), L"en"));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_TRUE(log.has("(MARK NOT WRITTEN)")) << log.added();
  }

  // The game start's write goes to Ini\KVGraphics.ini of the game folder; preview writes nothing.
  ScopedBaseDir base(dir.path());
  const std::wstring game = dir.file(L"Ini\\KVGraphics.ini");
  // previewMode is a global, so it is set back right after the call; otherwise the real write
  // below would do nothing and later tests would be affected.
  previewMode = true;
  EXPECT_TRUE(applyLanguageToGameIni(L"en"));
  previewMode = false;
  EXPECT_FALSE(fileExists(game));
  // The language is stored as "en" although "en-US" was asked for. The Ini folder does not exist
  // yet, so this also covers creating it, and the new file gets the mark.
  EXPECT_TRUE(applyLanguageToGameIni(L"en-US"));
  EXPECT_TRUE(hasNotShippedMark(readBytes(game)));
  EXPECT_EQ(text(game, L"Language", L"Locale"), L"en");
}

TEST(GraphicsIni, WriteFileFlushed) {
  TempDir dir;
  const std::wstring file = dir.file(L"w.bin");
  ASSERT_TRUE(writeBytes(file, std::string(5000, 'o')));
  // The first part has an explicit length of 5 because it contains a zero byte. Line ends, zeros
  // and high bytes must all reach the disk unchanged.
  const std::string bytes = std::string("\r\n\0\xb0\xa1", 5) + std::string(3 << 20, 'z');
  EXPECT_TRUE(writeFileFlushed(file, bytes));  // replaces, several write chunks
  EXPECT_EQ(readBytes(file), bytes);
  EXPECT_TRUE(fileHasBytes(file, bytes));
  // One byte shorter than the file, so the comparison has to notice the size as well as the
  // content.
  EXPECT_FALSE(fileHasBytes(file, bytes.substr(1)));
  // Writing nothing leaves an existing file of length 0, which differs from no file: the missing
  // one below does not match empty bytes.
  EXPECT_TRUE(writeFileFlushed(file, ""));
  EXPECT_TRUE(fileExists(file));
  EXPECT_TRUE(fileHasBytes(file, ""));
  EXPECT_FALSE(fileHasBytes(dir.file(L"missing"), ""));

  EXPECT_FALSE(writeFileFlushed(dir.file(L"no\\such\\folder.bin"), "x"));
  // Callers build their message from the system error, so it has to survive the function's own
  // cleanup.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Held by someone else: false and the file is as it was.
  ASSERT_TRUE(writeBytes(file, "keep"));
  {
    // Sharing only reads makes every attempt to open the file for writing fail, so the old bytes
    // cannot have been cut off before the failure shows.
    UniqueHandle holder = openFile(file.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(holder.valid());
    EXPECT_FALSE(writeFileFlushed(file, "new"));
  }
  EXPECT_EQ(readBytes(file), "keep");
}
