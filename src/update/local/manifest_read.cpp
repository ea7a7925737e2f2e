/*
 * The parse result is held until manifest.ignored has been logged, so a failed parse still shows
 * what was skipped.
 */
#include "update/local/manifest_read.h"

#include "base/log.h"

bool readManifestLogged(const std::string& text, PatchManifest& manifest, std::string& error,
                        const std::string& ownExeKey) {
  const bool ok = parseManifest(text, manifest, error, ownExeKey);
  for (const IgnoredManifestLine& line : manifest.ignored)
    logPrintf("manifest: ignoring unknown line %u: %s", line.number, line.shown.c_str());
  return ok;
}
