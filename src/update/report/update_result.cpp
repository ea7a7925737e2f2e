/*
 * Formats a repair run's counts as one line, zeros included, without checking them against each
 * other.
 */
#include "update/report/update_result.h"

#include "base/text.h"

std::string repairSummaryLine(const RepairSummary& r) {
  return formatString("repair: %u files hashed, %u damaged; %u pack entries checked, %u damaged; %u files to fetch",
                      r.filesHashed, r.filesDamaged, r.entriesChecked, r.entriesDamaged, r.filesToFetch);
}
