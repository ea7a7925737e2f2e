// Which manifest files may live in the packs, the markers that decide whether packs are
// used at all, and moving files between loose form and the packs. The store operations
// run on the update run's thread or, during downloads, under the scheduler's pack lock.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/handles.h"
#include "packs/pack_store.h"
#include "formats/manifest.h"

// Bytes in the game client's executable that say it reads packs.
constexpr char kVfsMarker[] = "KVVFS-1";
// A file of this name in the game folder makes it a work copy: everything stays loose.
constexpr char kWorkCopyMarker[] = ".kvdev";

bool isPackable(const ManifestFile& file);

// ".kvdev" exists directly in the game folder (file or folder, any attributes).
bool isWorkCopy();

// Looks for the marker anywhere in the executable, read as a stream of any length.
// A missing file has no marker (present false, result true). A file that exists but
// cannot be read gives false with the error: that is no answer, and must not be taken
// for "no marker", which would unpack and delete every pack.
bool hasVfsMarker(const std::wstring& exePath, bool& present, std::string& error);

// Appends the bytes of `source` (a verified loose file or a download's temporary file) to
// the packs and records them under `path`. The source must have the manifest's size and
// digest; on any failure the pack is as before and the index unchanged.
bool packLooseFile(PackStore& store, const std::string& path, const ManifestFile& file, uint64_t size,
                   const std::wstring& source, HANDLE cancel, std::string& error);

// packLooseFile in two steps, so that the slow part, reading and hashing the source, can
// run outside the lock that serialises the pack store. checkPackSource opens `source` with
// writers shut out and checks its size and digest against the manifest; as long as the
// handle stays open, packCheckedSource appends exactly the bytes that were checked.
// digestWrong, when given, is set when the source was read whole and its digest is not the
// manifest's.
bool checkPackSource(const ManifestFile& file, uint64_t size, const std::wstring& source, HANDLE cancel,
                     UniqueHandle& checked, std::string& error, bool* digestWrong = nullptr);
bool packCheckedSource(PackStore& store, const std::string& path, const ManifestFile& file, uint64_t size,
                       HANDLE checked, HANDLE cancel, std::string& error);

// Records `path` as one more name of a packed copy with the manifest's digest and size.
// False when there is none. Reads and writes no file.
bool shareExistingContent(PackStore& store, const std::string& path, const ManifestFile& file, uint64_t size);

// Copies a packed entry out to `target` through target + ".kvdl" and a rename. On failure
// the old target (if any) is untouched and no temporary file is left.
bool unpackEntry(const PackStore& store, const PackEntry& entry, const std::wstring& target,
                 std::string& error);

// Deletes every named pack, KVRes.idx and every other "KVRes*.pak"; the store ends empty.
// Refuses (false, nothing touched) while the store's index could not be read.
bool deleteAllPacks(PackStore& store);
