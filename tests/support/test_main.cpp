#include <gtest/gtest.h>

#include "base/process.h"
#include "base/sha256.h"

int main(int argc, char** argv) {
  initProcessPaths();
  openSha256Provider();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
