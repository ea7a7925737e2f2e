/*
 * Builds failed transfer results with outcome, code and log text set together; httpStatusFailure
 * goes through transferFailed, then adds the status.
 */
#include "update/transfer_result.h"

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
