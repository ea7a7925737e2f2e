// Files that left the manifest and that the launcher itself put there (the old hash cache
// proves it), plus the components only a 32-bit client used. Update run's thread.
#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "formats/hash_cache.h"
#include "formats/manifest.h"

class PackStore;

// listed: whether a key is the manifest's.
using ListedKey = std::function<bool(const std::string& key)>;
std::set<std::string> findStaleLooseFiles(const HashCache& oldCache, const ListedKey& listed,
                                          const std::wstring& clientExePath);
void deleteStaleLooseFiles(const std::set<std::string>& stale, const HashCache& oldCache, HashCache& newCache);

// Deletes a file of the game folder (what: "retired", "loose"), clearing a read-only
// attribute, never through a link: with a link on the way it is left alone, with a line;
// a file that is itself a link goes as the link where the system can remove one as such,
// else it stays too. True when it went; the folder it leaves is added to folders.
bool deleteGameFile(const std::string& path, const char* what, std::set<std::wstring>& folders);

// Removes now-empty folders below the game folder, deepest first, each followed by its
// parents, stopping at the first that cannot be removed or is a link, and never removing
// the game folder.
void removeEmptyFolders(const std::set<std::wstring>& folders);

// Folders standing where a file of toPlace must be put as a loose file, and, with packs in
// use (store given), top-level folders named like a pack: each goes with what it holds,
// unless it holds a file the manifest or the packs name or a link, or lies behind a link
// (then it stays, with a line, and the file fails as before).
void retireFoldersInTheWay(const PatchManifest& manifest, const std::vector<size_t>& toPlace, const PackStore* store);
