// The one way a blob's bytes come over HTTP or HTTPS: a GET of a byte range of
// "blob/<digest>" under the server's base path ("/" but for mirrors) into an open file.
// The request is sent again while a kept connection turns out closed; the answer's status,
// Content-Range and Content-Length are checked; the body is written at its offset. The
// one-piece download (resuming what its temporary file holds) and the parts of a segmented
// download both go through it. One call per thread at a time.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/manifest.h"
#include "formats/mirror_book.h"
#include "formats/mirror_judge.h"
#include "update/transfer/http.h"
#include "update/transfer/transfer_result.h"

enum class RangeMode {
  Resume,  // the rest of the file after what the temporary file holds ("bytes=N-", none at 0)
  Part,    // one part ("bytes=first-last"), answered exactly or not used at all
};

// Where one attempt's bytes come from: a mirror, or the patch or download server.
struct BlobServer {
  std::wstring host;
  int port = 0;
  bool secure = false;           // HTTPS
  std::wstring basePath = L"/";  // the folder holding "blob/": starts and ends with '/'
  int mirror = MirrorBook::kPatchServer;  // the patch server unless a mirror
  bool isMirror() const { return mirror != MirrorBook::kPatchServer; }
};

struct RangeTransfer {
  std::wstring host;
  int port = 0;
  bool secure = false;
  std::wstring basePath = L"/";  // the blob is basePath + folder + its digest
  const wchar_t* folder = L"blob/";  // "bundle/" for a bundle of small blobs
  const ManifestFile* entry = nullptr;
  RangeMode mode = RangeMode::Resume;
  uint64_t start = 0;   // the span's first byte in the content (Resume: 0)
  uint64_t length = 0;  // the span's bytes (Resume: the whole size)
  HANDLE file = nullptr;  // the span's bytes go to the same offsets in it (null: only to written)
  KeptConnection* kept = nullptr;
  HANDLE cancel = nullptr;
  // Checked before a resend and before each read; true ends the transfer. Resume stops
  // on cancel ("cancelled"), parts also when their pass gave up ("stopped").
  std::function<bool()> stopped;
  // Resume only: drops what the file holds (length 0, fresh hash, 0 reported); false
  // with error set when it cannot.
  std::function<bool(std::string& error)> restart;
  // After each chunk is written: the chunk and the span's bytes in the file now.
  std::function<void(const char* data, uint32_t size, uint64_t received)> written;
  // After each chunk too, when set: this answer's body so far (bytes, ms since it began)
  // and the span's bytes still to come; true ends the transfer as TakenBack.
  std::function<bool(Pace body, uint64_t remaining)> moved;
};

// received: in, the span's bytes the file holds (the request asks for the rest); out, the
// bytes it holds now. buffer is the read buffer (its size is the chunk size). Done when
// every byte of the span is in the file. For parts, Unusable means the server's answer to
// ranges cannot be used (the file is fetched in one piece instead); DiskFull ends the
// attempts; anything else may work another time.
TransferResult transferRange(const RangeTransfer& transfer, uint64_t& received, std::vector<char>& buffer);
