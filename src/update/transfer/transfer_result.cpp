/*
 * Builds failed transfer results and sorts them into the kinds of trouble shown to others. The
 * outcome decides first; the system error refines only Transport, and the HTTP status only
 * HttpStatus, so both must be filled in before troubleOf is asked.
 */
#include "update/transfer/transfer_result.h"

#include "base/text.h"

TransferResult transferFailed(TransferOutcome outcome, std::string text, uint32_t systemError) {
  TransferResult result;
  result.outcome = outcome;
  result.systemError = systemError;
  result.text = std::move(text);
  return result;
}

TransferResult httpStatusFailure(uint32_t status) {
  TransferResult result = transferFailed(TransferOutcome::HttpStatus, formatString("HTTP %u", status));
  result.status = status;
  return result;
}

Trouble troubleOf(const TransferResult& result) {
  switch (result.outcome) {
    case TransferOutcome::Transport:
      switch (result.systemError) {
        case 12029:  // cannot connect
        case 12007:  // name not resolved
        case 1225:   // refused (the shield's port lookup)
        case 10061: return Trouble::CannotConnect;
        case 12002:  // time-out; wine reports 10060 for it
        case 10060: return Trouble::NoAnswer;
        case 12017: return Trouble::Cancelled;
        // Any code not listed counts as a connection that broke.
        default: return Trouble::ConnectionLost;
      }
    case TransferOutcome::HttpStatus:
      if (result.status == 404) return Trouble::FileMissing;
      // All of 500 to 599 reads as a busy server here, not just 503; a 403 or 416 becomes
      // ServerError.
      return result.status >= 500 && result.status < 600 ? Trouble::ServerBusy : Trouble::ServerError;
    case TransferOutcome::Unusable: return Trouble::BadData;
    case TransferOutcome::LocalError:
    case TransferOutcome::DiskFull:
    case TransferOutcome::Link: return Trouble::LocalDisk;
    case TransferOutcome::TooSlow: return Trouble::TooSlow;
    case TransferOutcome::Cancelled:
    // Bytes handed to a faster server are a deliberate stop, so they are grouped with a cancel
    // instead of a fault.
    case TransferOutcome::TakenBack: return Trouble::Cancelled;
    case TransferOutcome::Done: return Trouble::None;
  }
  return Trouble::Other;
}

Failure failureOf(const TransferResult& result) { return Failure{troubleOf(result), result.text}; }
