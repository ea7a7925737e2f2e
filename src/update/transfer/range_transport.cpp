/*
 * Makes one attempt at fetching a span of a blob: asks for what the file lacks, checks the answer
 * by mode, seeks, then reads the body to the span's end. The count in received ties the steps
 * together: a resume check may set it back to 0, the body raises it only after a successful write,
 * and a later call can go on from it. Failures return as a TransferResult for the caller to judge;
 * only a request that failed over a kept connection is repeated here.
 */
#include "update/transfer/range_transport.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/download_plan.h"
#include "formats/transfer_pace.h"
#include "update/transfer/download.h"

namespace {

constexpr int kMaxResends = 3;

TransferResult unusable(std::string text) { return transferFailed(TransferOutcome::Unusable, std::move(text)); }

// Asks for the bytes still wanted. A part with start 1000, length 500 and 200 bytes received sends
// "bytes=1200-1499"; a resumed file holding 200 bytes sends "bytes=200-", and an empty one sends
// no Range, so that a plain 200 is the right answer.
bool sendRequest(HttpRequest& request, const RangeTransfer& t, uint64_t first, TransferResult& result) {
  const std::wstring path = t.basePath + t.folder + widenAscii(t.entry->sha256);
  std::wstring range;
  if (t.mode == RangeMode::Part)
    range = widenAscii(formatString("Range: bytes=%llu-%llu\r\n", static_cast<unsigned long long>(first),
                                    static_cast<unsigned long long>(t.start + t.length - 1)));
  else if (first > 0)
    range = widenAscii(formatString("Range: bytes=%llu-\r\n", static_cast<unsigned long long>(first)));
  for (int resends = 0;; ++resends) {
    if (request.openRequest(t.host, t.port, L"GET", path, 5000, 30000, t.kept, t.cancel, t.secure) &&
        request.sendRequest(range))
      return true;
    // Only a failure over a kept connection earns an immediate repeat, as the server may have
    // closed it while idle; on a fresh connection the error goes to the caller. The request is
    // sent four times at most.
    if (!request.wentOverKeptConnection() || resends >= kMaxResends || t.stopped()) break;
    logPrintf("%s: the kept connection was closed (%s), sending the request again", t.entry->path.c_str(),
              request.lastErrorText().c_str());
  }
  result = transferFailed(TransferOutcome::Transport, "request: " + request.lastErrorText(), request.lastError);
  return false;
}

// Drops what the file holds after an answer that makes it untrustworthy (Resume only).
void distrust(const RangeTransfer& t, uint64_t& received) {
  std::string ignored;
  if (t.restart) t.restart(ignored);
  received = 0;
}

// A resumed download's answer: 206 from where the file ends, or 200 with everything.
TransferResult checkResume(HttpRequest& request, const RangeTransfer& t, uint64_t& received) {
  const uint32_t status = request.status;
  if (status == 206 && received > 0) {
    std::string range;
    request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, range);
    uint64_t first = 0;
    // The body is appended at received, so a 206 that begins anywhere else would put its bytes at
    // the wrong offset.
    if (!contentRangeStart(range, first) || first != received) {
      distrust(t, received);
      return unusable("unexpected Content-Range '" + range + "'");
    }
  } else if (status == 200 && received > 0) {
    logPrintf("%s: server ignored Range, restarting from 0", t.entry->path.c_str());
    std::string error;
    // No null check here: a Resume transfer that starts with bytes in its file must set restart.
    if (!t.restart(error)) return transferFailed(TransferOutcome::LocalError, error);
    received = 0;
  } else if (status != 200) {
    // A 206 to a request without a Range also ends here as a failure. After a 416 the held bytes
    // are dropped, or the next attempt would ask for the same refused range again.
    if (status == 416) distrust(t, received);
    return httpStatusFailure(status);
  }
  uint64_t length = 0;
  // With a size of 1000 and 400 bytes held, a 206 must announce 600; a 200 has set received to 0
  // by now and must announce 1000. A missing header passes, and the count after the body decides.
  if (request.contentLength(length) && length != t.length - received) {
    TransferResult result =
        unusable(formatString("Content-Length %llu does not match (have %llu, size %llu)",
                              static_cast<unsigned long long>(length), static_cast<unsigned long long>(received),
                              static_cast<unsigned long long>(t.length)));
    if (status == 200) distrust(t, received);
    return result;
  }
  return TransferResult();
}

// A part's answer: 206 with exactly the range asked for, nothing else.
TransferResult checkPart(HttpRequest& request, const RangeTransfer& t, uint64_t first) {
  const uint32_t status = request.status;
  if (status == 200) return unusable("the server answered the range request with the whole file (HTTP 200)");
  if (status != 206) {
    TransferResult result = httpStatusFailure(status);
    // Other statuses stay HttpStatus and may be tried again, but a refused range tells the caller
    // that parts do not work with this server.
    if (status == 416) result.outcome = TransferOutcome::Unusable;
    return result;
  }
  const uint64_t last = t.start + t.length - 1;
  std::string contentRange;
  uint64_t crFirst = 0, crLast = 0, crSize = 0;
  request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, contentRange);
  if (!parseContentRange(contentRange, crFirst, crLast, crSize) || crFirst != first || crLast != last ||
      crSize != t.entry->size)
    return unusable("unexpected Content-Range '" + contentRange + "'");
  uint64_t contentLength = 0;
  if (request.contentLength(contentLength) && contentLength != last - first + 1)
    return unusable(formatString("Content-Length %llu for a range of %llu bytes",
                                 static_cast<unsigned long long>(contentLength),
                                 static_cast<unsigned long long>(last - first + 1)));
  return TransferResult();
}

// One chunk read into the file at its place; false with the result when the body ends here.
bool takeChunk(const RangeTransfer& t, const char* data, uint32_t size, uint64_t& received, TransferResult& result) {
  const bool part = t.mode == RangeMode::Part;
  // Compared by subtraction, which needs received to be at most length. A part keeps what it wrote
  // before the excess; a resumed file is emptied, since its content no longer fits the manifest.
  if (size > t.length - received) {
    if (part) {
      result = unusable("server sent more data than the range");
      return false;
    }
    distrust(t, received);
    result = unusable("server sent more data than the manifest size");
    return false;
  }
  DWORD written = 0;
  if (t.file && !writeAll(t.file, data, size, written)) {
    const DWORD code = GetLastError();
    result = transferFailed(isDiskFullError(code) ? TransferOutcome::DiskFull : TransferOutcome::LocalError,
                            "write temp file: " + errorText(code), code);
    return false;
  }
  // Counted only after the write succeeded: a later attempt seeks to start + received and so
  // overwrites whatever a failed write left behind.
  received += size;
  if (t.written) t.written(data, size, received);
  return true;
}

// Reads take only what has arrived, often a few KiB: they are gathered in the buffer and
// go to the file, the hash and the progress in large pieces, when the buffer is nearly
// full, when the last piece is some time old (so a slow transfer still shows), and
// before any return, so every byte read is in the file as before.
struct Gathered {
  std::vector<char>& buffer;
  size_t fill = 0;
  uint64_t since = 0;  // the tick of the last piece written

  // While this is false at least 16 KiB of the buffer is free, so the next read is not asked for
  // zero bytes, whose result of 0 would look like the end of the body.
  bool due(uint64_t now) const { return buffer.size() - fill < kReadAtLeast || now - since >= kPieceMs; }
  bool take(const RangeTransfer& t, uint64_t& received, uint64_t now, TransferResult& result) {
    since = now;
    const size_t size = fill;
    fill = 0;
    return size == 0 || takeChunk(t, buffer.data(), static_cast<uint32_t>(size), received, result);
  }
  static constexpr size_t kReadAtLeast = 16384;
  static constexpr uint64_t kPieceMs = 100;
};

TransferResult receiveBody(HttpRequest& request, const RangeTransfer& t, uint64_t& received,
                           std::vector<char>& buffer) {
  const bool part = t.mode == RangeMode::Part;
  const uint64_t before = received;
  const uint64_t bodyStart = GetTickCount64();
  TransferPace pace(bodyStart);
  Gathered gathered{buffer, 0, bodyStart};
  TransferResult result;
  for (;;) {
    if (t.stopped()) {
      if (!gathered.take(t, received, GetTickCount64(), result)) return result;
      return transferFailed(TransferOutcome::Cancelled, part ? "stopped" : "cancelled");
    }
    const long got =
        request.readBody(buffer.data() + gathered.fill, static_cast<DWORD>(buffer.size() - gathered.fill));
    const uint64_t now = GetTickCount64();
    if (got < 0) {
      // A write error met while flushing replaces the read error, so that a full disk is reported
      // as such and not as a connection fault.
      if (!gathered.take(t, received, now, result)) return result;
      return transferFailed(TransferOutcome::Transport, "read: " + request.lastErrorText(), request.lastError);
    }
    if (got == 0) break;
    // The bytes waiting in the buffer are not in received yet; without them a steady transfer
    // would look slower than it is.
    if (pace.tooSlow(now, received - before + gathered.fill + static_cast<uint64_t>(got))) {
      if (!gathered.take(t, received, now, result)) return result;
      return transferFailed(TransferOutcome::TooSlow, tooSlowText());
    }
    gathered.fill += static_cast<size_t>(got);
    if (!gathered.due(now)) continue;
    if (!gathered.take(t, received, now, result)) return result;
    // Asked only after a flush, when received matches the file, so another server can take over
    // exactly from there.
    if (t.moved && t.moved(Pace{received - before, now - bodyStart}, t.length - received))
      return transferFailed(TransferOutcome::TakenBack, "far slower than another server");
  }
  const uint64_t end = GetTickCount64();
  if (!gathered.take(t, received, end, result)) return result;
  // A body too quick for a piece on the way still counts for its server's speed.
  if (t.moved) t.moved(Pace{received - before, end - bodyStart}, t.length - received);
  // The end of the body alone proves nothing: a server that sent no Content-Length is held to the
  // span's length here.
  if (received == t.length) return TransferResult();
  return transferFailed(TransferOutcome::Transport,
                        formatString("connection closed early (%llu of %llu bytes%s)",
                                     static_cast<unsigned long long>(received),
                                     static_cast<unsigned long long>(t.length), part ? " of the part" : ""));
}

}  // namespace

TransferResult transferRange(const RangeTransfer& t, uint64_t& received, std::vector<char>& buffer) {
  const uint64_t first = t.start + received;
  HttpRequest request;
  TransferResult result;
  if (!sendRequest(request, t, first, result)) return result;
  result = t.mode == RangeMode::Part ? checkPart(request, t, first) : checkResume(request, t, received);
  // Uses received afresh rather than first, because checkResume sets it to 0 when the server
  // answered with the whole file.
  if (result.done() && t.file && !seekTo(t.file, t.start + received)) {
    const DWORD code = GetLastError();
    result = transferFailed(TransferOutcome::LocalError, "seek temp file: " + errorText(code), code);
  }
  if (result.done()) result = receiveBody(request, t, received, buffer);
  result.status = request.status;
  return result;
}
