// What one transfer came to (a file, a byte range, a small fetch into memory): how it
// ended, the HTTP status and the system error behind it, and the one line the log shows.
// Retry and busy decisions read the outcome and the status, never the text. Plain data.
#pragma once
#include <cstdint>
#include <string>

enum class TransferOutcome {
  Done,        // every byte is there (and checked, where the call checks)
  HttpStatus,  // the server answered with a status the call does not take: status holds it
  Transport,   // no answer, or the connection failed midway: systemError holds WinHTTP's code
  Unusable,    // an answer that cannot be used: too large, a wrong length or range, a wrong digest
  LocalError,  // a step on this machine failed (open, seek, flush); another attempt may work
  DiskFull,    // the disk is full: no attempt can work until there is room
  Link,        // a link stands where the transfer's files go: nothing is written through it
  Cancelled,   // the cancel event, or (parts) the pass gave up
  TooSlow,     // too few bytes in a whole window (formats/transfer_pace.h)
  TakenBack,   // far slower than another server: the rest is asked of that one
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::Done;
  uint32_t status = 0;       // the answer's HTTP status, 0 without one
  uint32_t systemError = 0;  // the system's or WinHTTP's code behind the failure, 0 for none
  std::string text;          // the log's line: "HTTP 503", "request: 12029 (cannot connect)", ...

  bool done() const { return outcome == TransferOutcome::Done; }
  // The server said it is busy (503): waited out, not counted as an attempt.
  bool busy() const { return status == 503 && !done(); }
  // Answered with this status (and nothing else went wrong).
  bool answered(uint32_t code) const { return outcome == TransferOutcome::HttpStatus && status == code; }
  // No other attempt can mend it: a full disk or a link.
  bool final() const { return outcome == TransferOutcome::DiskFull || outcome == TransferOutcome::Link; }
};

// What a failure ran into, in the terms the player is told: the window's words for a
// failed attempt and its advice after a failed step follow from it alone, never from the
// failure's text.
enum class Trouble : int32_t {
  None,            // no failure
  Other,           // none of the below: the player can but try later
  CannotConnect,   // refused, or the name does not resolve
  NoAnswer,        // connected, but nothing came back in time
  ConnectionLost,  // the connection broke off midway
  ServerError,     // an HTTP status other than 404 and 5xx
  ServerBusy,      // a 5xx status
  FileMissing,     // 404
  BadData,         // an answer that cannot be used (a wrong digest, length or range)
  LocalDisk,       // a step on this machine: open, write, flush, rename, a link in the way
  NoRoom,          // the disk has too little room for the download
  RefusedRelease,  // the release's manifest was refused (its signature, an older release)
  TooSlow,
  Cancelled,
};
Trouble troubleOf(const TransferResult& result);

// A failed step as it travels up to the sink: its trouble and the log's line.
struct Failure {
  Trouble trouble = Trouble::None;
  std::string text;
};
// The result's trouble and text.
Failure failureOf(const TransferResult& result);

TransferResult transferFailed(TransferOutcome outcome, std::string text, uint32_t systemError = 0);
// Outcome HttpStatus with the status and the text "HTTP <status>".
TransferResult httpStatusFailure(uint32_t status);
