// Proving every entry of the packs by its digest, for the repair run: each stretch of a pack
// read once on the hashing pool. Runs on the update run's thread with the store in
// exclusive use.
#pragma once
#include <windows.h>

#include <cstdint>

#include "base/hash_pool.h"
#include "packs/pack_store.h"

struct PackCheck {
  uint32_t checked = 0;  // entries
  uint32_t damaged = 0;  // entries dropped
};

// Entries whose bytes are wrong or cannot be read leave the index (and are fetched again
// like any missing file); the index is saved when one did. False when cancelled (nothing
// dropped then) or when the index could not be saved.
bool dropDamagedEntries(PackStore& store, HashPool& pool, HANDLE cancel, PackCheck& check);
