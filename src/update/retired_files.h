// Files that left the manifest and that the launcher itself put there (the old hash cache
// proves it), plus the components only a 32-bit client used. Update run's thread.
#pragma once
#include <set>
#include <string>

#include "formats/hash_cache.h"

std::set<std::string> findStaleLooseFiles(const HashCache& oldCache, const std::set<std::string>& manifestKeys,
                                          const std::wstring& clientExePath);
void deleteStaleLooseFiles(const std::set<std::string>& stale, const HashCache& oldCache, HashCache& newCache);

// Removes now-empty folders below the game folder, deepest first, each followed by its
// parents, stopping at the first that cannot be removed and never removing the game folder.
void removeEmptyFolders(const std::set<std::wstring>& folders);
