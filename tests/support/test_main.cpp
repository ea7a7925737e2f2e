/*
 * Sets up process paths, the SHA-256 provider and the port lookup once, before any test runs.
 */
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/sha256.h"
#include "launch/shield.h"
#include "update/transfer/http.h"

int main(int argc, char** argv) {
  initProcessPaths();
  openSha256Provider();
  setPortLookup(shieldPortFor);  // as the launcher does
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
