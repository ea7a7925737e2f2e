// One manifest entry fetched in one piece into a temporary file, resuming whatever an
// earlier attempt left in it, and accepted only with the manifest's size and SHA-256.
// Each call runs on one thread and owns its temporary file and request; calls on
// different files may run at once.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/links.h"
#include "update/transfer/http.h"
#include "update/transfer/range_transport.h"
#include "update/transfer/transfer_result.h"
#include "formats/manifest.h"

struct LauncherSettings;

// Receives the number of bytes the temporary file holds, each time it changes.
using DownloadProgress = std::function<void(uint64_t bytesInTempFile)>;

// What a download pass shares with each of its downloads. The temporary file's folders
// are taken as checked when proven holds them (see linkOnPath). With open given, a Done
// file stays open there instead of being closed (read, write and delete access, shared for
// reading; asking for it makes the open fail where another program holds the file without
// sharing its deletion), so that the caller renames or packs it without opening it again.
// A file that is only copied into the packs and deleted (packing) is not flushed: it is
// never named done, and the pack it goes into is flushed before the index names it.
// With buffer given, the transfer reads into it (grown to kTransferBufferBytes when
// smaller) instead of a buffer of its own: a pass's workers each keep one for all their
// files, so that the heap does not take a fresh quarter megabyte for every small file.
struct DownloadReuse {
  ProvenFolders* proven = nullptr;
  UniqueHandle* open = nullptr;
  bool packing = false;
  // When set, the transfer's pace watch (RangeTransfer::moved).
  std::function<bool(Pace body, uint64_t remaining)> moved;
  std::vector<char>* buffer = nullptr;
};

constexpr size_t kTransferBufferBytes = 262144;  // one transfer's reads from the network

// GET "/blob/<digest>" from the download server (resolveDownloadServer, DlPort) when
// useDownloadServer, else from the patch server (Host, Port). The temporary file is the
// only resume state: its bytes are taken as the first bytes of the content. Done: it is
// complete, verified, flushed (see DownloadReuse) and closed; the caller puts it in place. Otherwise the
// result says why ("HTTP 503", "request: ...", "sha256 mismatch", ...; DiskFull and Link
// are failures no retry mends) and the file stays for the next attempt, unless what it
// held cannot be trusted.
TransferResult downloadFile(const LauncherSettings& settings, const ManifestFile& entry,
                            const std::wstring& tempPath, HANDLE cancel, const DownloadProgress& progress,
                            KeptConnection* kept = nullptr, bool useDownloadServer = false,
                            const DownloadReuse& reuse = DownloadReuse());

// The same from the server named (a mirror, over its scheme and under its base path, or
// what downloadFile picks); fetched, when given, receives the bytes this call brought over
// the network.
TransferResult downloadFileFrom(const BlobServer& server, const ManifestFile& entry,
                                const std::wstring& tempPath, HANDLE cancel, const DownloadProgress& progress,
                                KeptConnection* kept, uint64_t* fetched = nullptr,
                                const DownloadReuse& reuse = DownloadReuse());

// Before anything is written at the paths of one download: the first link on any of them.
// Logs the link and sets error when there is one. proven as for linkOnPath.
bool refuseLinks(const std::string& what, std::initializer_list<std::wstring> paths, std::string& error,
                 ProvenFolders* proven = nullptr);

// The temporary file opened for one download alone (OPEN_ALWAYS, what it holds kept), never
// through a link: Link when it or a folder on its way is one. renamable adds delete access.
TransferResult openTempFile(const ManifestFile& entry, const std::wstring& tempPath, ProvenFolders* proven,
                            bool renamable, UniqueHandle& file);

// The temporary file of a one-piece download: the local path + ".kvdl" for a loose file,
// "KVRes_" + the first 16 digest characters + ".kvdl" in the game folder for packed content.
std::wstring downloadTempPath(const ManifestFile& entry, bool packed);

// The download server's name for this process: DlHost, or DlHost2 when DlHost does not
// answer a probe and DlHost2 does. Chosen once; concurrent callers wait for the choice
// (or until cancel, which may be null, is set).
std::wstring resolveDownloadServer(const LauncherSettings& settings, HANDLE cancel = nullptr);

// The first number of a Content-Range value "bytes <first>-...", as a resumed download
// checks it; false when the text does not start that way. (A part's exact check is
// parseContentRange in download_plan.h.)
bool contentRangeStart(const std::string& header, uint64_t& first);
