/*
 * Fetches one blob, or a byte range of it, over HTTP into an open file, and can continue after
 * bytes from an earlier attempt. transferRange sends the request, checks the answer's headers by
 * mode, seeks, and only then reads the body. The count in received runs through all steps: it sets
 * the first byte asked for, grows with each write and falls to 0 when the held bytes cannot be
 * used. Outcomes separate a failed attempt from an answer unusable for a part and from a full
 * disk.
 */
#include "update/range_transport.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/download_plan.h"
#include "formats/transfer_pace.h"
#include "update/download.h"

namespace {

constexpr int kMaxResends = 3;

// A part asks for a closed range: with start 1000, length 500 and 200 bytes received, first is
// 1200 and the header says 1200-1499. A resume leaves the end open, and from byte 0 it sends no
// Range at all, so a plain 200 is the expected answer.
bool sendRequest(HttpRequest& request, const RangeTransfer& t, uint64_t first, std::string& error) {
  const std::wstring path = L"/blob/" + widenAscii(t.entry->sha256);
  std::wstring range;
  if (t.mode == RangeMode::Part)
    range = widenAscii(formatString("Range: bytes=%llu-%llu\r\n", static_cast<unsigned long long>(first),
                                    static_cast<unsigned long long>(t.start + t.length - 1)));
  else if (first > 0)
    range = widenAscii(formatString("Range: bytes=%llu-\r\n", static_cast<unsigned long long>(first)));
  for (int resends = 0;; ++resends) {
    if (request.openRequest(t.host, t.port, L"GET", path, 5000, 30000, t.kept, t.cancel) &&
        request.sendRequest(range))
      return true;
    // Only a failure on a reused connection is repeated here, since the server may have closed it
    // while idle. With three resends a request goes out at most four times; a fresh connection's
    // failure goes straight to the caller.
    if (!request.wentOverKeptConnection() || resends >= kMaxResends || t.stopped()) break;
    logPrintf("%s: the kept connection was closed (%s), sending the request again", t.entry->path.c_str(),
              request.lastErrorText().c_str());
  }
  error = "request: " + request.lastErrorText();
  return false;
}

// Drops what the file holds after an answer that makes it untrustworthy (Resume only).
void distrust(const RangeTransfer& t, uint64_t& received) {
  std::string ignored;
  if (t.restart) t.restart(ignored);
  received = 0;
}

// A resumed download's answer: 206 from where the file ends, or 200 with everything.
RangeOutcome checkResume(HttpRequest& request, const RangeTransfer& t, uint64_t& received, std::string& error) {
  const uint32_t status = request.status;
  // A 206 counts only if a range was asked for. With nothing received it reaches the last branch
  // and fails as "HTTP 206".
  if (status == 206 && received > 0) {
    std::string range;
    request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, range);
    uint64_t first = 0;
    // A body starting anywhere else would be written at the wrong offset, behind bytes it does not
    // continue.
    if (!contentRangeStart(range, first) || first != received) {
      distrust(t, received);
      error = "unexpected Content-Range '" + range + "'";
      return RangeOutcome::Failed;
    }
  } else if (status == 200 && received > 0) {
    logPrintf("%s: server ignored Range, restarting from 0", t.entry->path.c_str());
    // The body now starts at byte 0, so the file must be restarted before received is cleared and
    // the caller seeks.
    if (!t.restart(error)) return RangeOutcome::Failed;
    received = 0;
  } else if (status != 200) {
    // A 416 says the server has nothing from that offset, which puts the held bytes in doubt.
    // Other errors, such as 503, say nothing about them, so they stay for the next attempt.
    if (status == 416) distrust(t, received);
    error = formatString("HTTP %d", static_cast<int>(status));
    return RangeOutcome::Failed;
  }
  uint64_t length = 0;
  // The header covers just the rest: of 1000 bytes with 400 held, 600 must follow. After a restart
  // received is 0 and the full size is expected. An absent header passes, and the count in
  // receiveBody decides.
  if (request.contentLength(length) && length != t.length - received) {
    error = formatString("Content-Length %llu does not match (have %llu, size %llu)",
                         static_cast<unsigned long long>(length), static_cast<unsigned long long>(received),
                         static_cast<unsigned long long>(t.length));
    if (status == 200) distrust(t, received);
    return RangeOutcome::Failed;
  }
  return RangeOutcome::Complete;
}

// A part's answer: 206 with exactly the range asked for, nothing else.
RangeOutcome checkPart(HttpRequest& request, const RangeTransfer& t, uint64_t first, std::string& error) {
  const uint32_t status = request.status;
  // The whole file's body begins at byte 0 and would land at the part's offset, so it is turned
  // down before any of it is read.
  if (status == 200) {
    error = "the server answered the range request with the whole file (HTTP 200)";
    return RangeOutcome::Unusable;
  }
  if (status != 206) {
    error = formatString("HTTP %u", status);
    // A 416 means this range cannot be had here; other statuses count as an ordinary failed
    // attempt.
    return status == 416 ? RangeOutcome::Unusable : RangeOutcome::Failed;
  }
  const uint64_t last = t.start + t.length - 1;
  std::string contentRange;
  uint64_t crFirst = 0, crLast = 0, crSize = 0;
  request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, contentRange);
  // All three numbers must agree. The total ties the answer to the manifest's size, so a blob of
  // another length is refused even if the range itself fits.
  if (!parseContentRange(contentRange, crFirst, crLast, crSize) || crFirst != first || crLast != last ||
      crSize != t.entry->size) {
    error = "unexpected Content-Range '" + contentRange + "'";
    return RangeOutcome::Unusable;
  }
  uint64_t contentLength = 0;
  if (request.contentLength(contentLength) && contentLength != last - first + 1) {
    error = formatString("Content-Length %llu for a range of %llu bytes",
                         static_cast<unsigned long long>(contentLength),
                         static_cast<unsigned long long>(last - first + 1));
    return RangeOutcome::Unusable;
  }
  return RangeOutcome::Complete;
}

// On failure received keeps the bytes already written, so a later call can go on from there,
// unless distrust has cleared it.
RangeOutcome receiveBody(HttpRequest& request, const RangeTransfer& t, uint64_t& received,
                         std::vector<char>& buffer, std::string& error) {
  const bool part = t.mode == RangeMode::Part;
  // Pace is judged on this request's bytes alone; those of earlier attempts would make a slow
  // connection look fast.
  const uint64_t before = received;
  TransferPace pace(GetTickCount64());
  for (;;) {
    if (t.stopped()) {
      error = part ? "stopped" : "cancelled";
      return RangeOutcome::Failed;
    }
    const long got = request.readBody(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got < 0) {
      error = "read: " + request.lastErrorText();
      return RangeOutcome::Failed;
    }
    if (got == 0) break;
    if (pace.tooSlow(GetTickCount64(), received - before + static_cast<uint64_t>(got))) {
      error = tooSlowText();
      return RangeOutcome::Failed;
    }
    // Tested before the write, so nothing passes the end of the range, where another part's bytes
    // may lie. The subtraction cannot wrap, because this same test keeps received at or below the
    // length.
    if (static_cast<uint64_t>(got) > t.length - received) {
      if (part) {
        error = "server sent more data than the range";
        return RangeOutcome::Unusable;
      }
      distrust(t, received);
      error = "server sent more data than the manifest size";
      return RangeOutcome::Failed;
    }
    DWORD written = 0;
    if (!writeAll(t.file, buffer.data(), static_cast<DWORD>(got), written)) {
      const DWORD code = GetLastError();
      error = "write temp file: " + errorText(code);
      // A full disk has its own outcome, apart from failures of the connection.
      return isDiskFullError(code) ? RangeOutcome::NoSpace : RangeOutcome::Failed;
    }
    received += static_cast<uint64_t>(got);
    if (t.written) t.written(buffer.data(), static_cast<uint32_t>(got), received);
  }
  // A read of 0 only says the body ended; the count tells a complete transfer from a connection
  // closed early.
  if (received == t.length) return RangeOutcome::Complete;
  error = formatString("connection closed early (%llu of %llu bytes%s)", static_cast<unsigned long long>(received),
                       static_cast<unsigned long long>(t.length), part ? " of the part" : "");
  return RangeOutcome::Failed;
}

}  // namespace

RangeOutcome transferRange(const RangeTransfer& t, uint64_t& received, std::vector<char>& buffer,
                           std::string& error) {
  const uint64_t first = t.start + received;
  HttpRequest request;
  if (!sendRequest(request, t, first, error)) return RangeOutcome::Failed;
  const RangeOutcome checked =
      t.mode == RangeMode::Part ? checkPart(request, t, first, error) : checkResume(request, t, received, error);
  if (checked != RangeOutcome::Complete) return checked;
  // The seek has to follow the check, because checkResume may have set received back to 0. For a
  // part the position is counted from the start of the whole file.
  if (!seekTo(t.file, t.start + received)) {
    error = "seek temp file: " + errorText(GetLastError());
    return RangeOutcome::Failed;
  }
  return receiveBody(request, t, received, buffer, error);
}
