// The manifest as the update reads it: parsed, with the lines the parser skipped logged.
// Any thread.
#pragma once
#include <string>

#include "formats/manifest.h"

// parseManifest, then one "manifest: ignoring unknown line" log line per skipped line
// (also when the parse failed further on).
bool readManifestLogged(const std::string& text, PatchManifest& manifest, std::string& error,
                        const std::string& ownExeKey);
