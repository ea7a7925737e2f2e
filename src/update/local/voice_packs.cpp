/*
 * Sorts a release's voice files into two optional packs and settles which of them this run
 * installs. Each manifest entry is classified by its key and moved either to its pack or back into
 * the manifest. Each pack is then decided from the player's setting, what is held already and the
 * language, in that order. The result goes to both the pack lists and the report, and the paths of
 * a pack that stays out are gathered for removal.
 */
#include "update/local/voice_packs.h"

#include <windows.h>

#include "base/files.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "ini/language_keys.h"
#include "packs/pack_store.h"
#include "packs/packing.h"
#include "formats/std_index.h"

namespace {

const char* const kTags[2] = {"yue", "en"};
const char* const kNames[2] = {"Cantonese", "English"};

// A packed entry or a loose file of that path is enough. Neither size nor hash is compared, so an
// older release's copy counts as held too.
bool isHeld(const PackStore& store, const ManifestFile& f) {
  if (store.findEntry(f.key)) return true;
  return GetFileAttributesW(baseDirPathAscii(f.path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int voicePackOf(const std::string& key) {
  if (!startsWith(key, "sound/")) return -1;
  const std::string name = key.substr(key.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return -1;
  const std::string extension = name.substr(dot);
  if (extension != ".wav" && extension != ".ogg" && extension != ".mp3") return -1;
  // Trailing digits go, so "hello_en12.ogg" gives the stem "hello_en" and pack 1. The prefix test
  // below uses the whole name: "yue_v3.ogg" is pack 0.
  std::string stem = name.substr(0, dot);
  while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.pop_back();
  for (int pack = 0; pack < 2; ++pack) {
    const std::string tag = kTags[pack];
    if (startsWith(name, tag + "_v")) return pack;
    if (endsWith(stem, "_" + tag)) return pack;
  }
  return -1;
}

int voicePackEntryOf(const ManifestFile& file) {
  return (file.keepLocal || file.isLauncher || !isPackable(file)) ? -1 : voicePackOf(file.key);
}

void splitVoicePacks(const LauncherSettings& settings, PatchManifest& manifest, const PackStore& store,
                     VoicePacks& packs, ResourcesInfo& report) {
  packs = VoicePacks();
  std::vector<ManifestFile> kept;
  for (ManifestFile& f : manifest.files) {
    const int pack = voicePackEntryOf(f);
    if (pack < 0)
      kept.push_back(std::move(f));
    else
      packs.files[pack].push_back(std::move(f));
  }
  // The entries were moved out one by one, so the old list holds only husks until this line.
  // Indices into it taken earlier no longer fit.
  manifest.files = std::move(kept);
  report.voiceValid = true;
  for (int pack = 0; pack < 2; ++pack) {
    const std::vector<ManifestFile>& files = packs.files[pack];
    unsigned held = 0;
    for (const ManifestFile& f : files)
      if (isHeld(store, f)) ++held;
    int installed = 0;
    const char* reason = "not asked for";
    // Any value but 0 and 1 means the player has not chosen, and the guesses below apply.
    if (settings.voiceChoice[pack] == 0 || settings.voiceChoice[pack] == 1) {
      installed = settings.voiceChoice[pack];
      // At least half must be held: of 5 files, 2 are too few (4 < 5) and 3 suffice (6 >= 5). An
      // empty pack would pass that test with 0 >= 0, hence held > 0.
      reason = "the player's choice";
    } else if (held > 0 && held * 2 >= files.size()) {
      installed = 1;
      reason = "held already";
    } else if (voicePackForLanguage(settings.locale) == pack) {
      installed = 1;
      reason = "the chosen language speaks it";
    }
    // Stored before an empty pack is forced to 0, so the decision survives a release without its
    // files.
    packs.wanted[pack] = installed;
    if (files.empty()) installed = 0;
    packs.installed[pack] = installed;
    report.voiceInstalled[pack] = installed;
    report.voiceAvailable[pack] = static_cast<uint32_t>(files.size());
    report.voiceSize[pack] = installSize(files);
    if (!installed)
      for (const ManifestFile& f : files) packs.removePaths.push_back(f.path);
    logPrintf("p1084: voice pack %s: %u files, %llu bytes, %u held -> %s (%s)", kNames[pack],
              static_cast<unsigned>(files.size()), static_cast<unsigned long long>(report.voiceSize[pack]), held,
              installed ? "installed" : "not installed", reason);
  }
}
