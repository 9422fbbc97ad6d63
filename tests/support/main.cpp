#include <gtest/gtest.h>

#include "app/database/database.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A transaction's body that reads through the pool fails its test instead of only being logged.
  db::Database::CatchSecondCheckouts(true);
  return RUN_ALL_TESTS();
}
