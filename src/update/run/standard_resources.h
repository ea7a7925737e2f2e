// The player's choice between the HD and the standard form of three resource groups, as
// the update run applies it: the index fetched, the choice settled (guessed on a first run),
// the manifest rewritten, and HD copies for the standard files the server lacks.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

#include "formats/std_index.h"
#include "formats/hash_cache.h"
#include "formats/manifest.h"
#include "update/report/update_sink.h"

struct LauncherSettings;
class PackStore;
struct VoicePacks;

// The largest KVStd.idx read.
constexpr uint64_t kMaxStdIndexBytes = 67108864;

// True when a usable index was obtained (downloaded when the local copy is not current).
bool fetchStdIndex(const LauncherSettings& settings, const PatchManifest& manifest, HANDLE cancel, StdIndex& index);

// Unset choices (-1) become 1 where the group's files here are mostly HD, else 0; the counts
// of HD and standard files found per group are returned too.
void guessHdChoice(const StdIndex& index, const PackStore& store, int choice[3], unsigned hdCount[3],
                   unsigned standardCount[3]);

// Rewrites the manifest into the chosen forms and sends the resources report. False only
// when cancelled.
bool applyResourceChoice(const LauncherSettings& settings, PatchManifest& manifest, HANDLE cancel,
                         const PackStore& store, IUpdateSink& sink, ResourcesInfo& report, const VoicePacks& voices,
                         StandardSwap& swap);

// The entries to fetch in HD form because their standard form is missing on the server,
// with their bytes. Their companions leave the cache and the packs. An entry whose packed
// copy already is that HD form is restored in the manifest but not listed again.
std::vector<size_t> hdFallback(PatchManifest& manifest, const StandardSwap& swap, const std::vector<size_t>& missing,
                               HashCache& newCache, PackStore& store, uint64_t& total);
