// Handles refuse stale, invented and other-kind values.
#include "handle_table.h"

#include <gtest/gtest.h>

namespace dilcomm {
namespace {

TEST(HandleTable, StaleInventedAndForeignHandlesAreRefused) {
  HandleTable<int> pipes(1);
  HandleTable<int> sessions(2);
  uint32_t a = pipes.Add(std::make_unique<int>(7));
  ASSERT_NE(a, 0u);
  EXPECT_EQ(*pipes.Get(a), 7);
  EXPECT_EQ(sessions.Get(a), nullptr);          // another kind
  EXPECT_EQ(pipes.Get(0), nullptr);
  EXPECT_EQ(pipes.Get(a + 1), nullptr);         // a slot never used
  EXPECT_EQ(pipes.Get(a ^ 0x00010000u), nullptr);  // a wrong generation
  ASSERT_NE(pipes.Remove(a), nullptr);
  EXPECT_EQ(pipes.Get(a), nullptr);
  EXPECT_EQ(pipes.Remove(a), nullptr);
  uint32_t b = pipes.Add(std::make_unique<int>(8));  // the same slot, a new generation
  EXPECT_NE(b, a);
  EXPECT_EQ(pipes.Get(a), nullptr);
  EXPECT_EQ(*pipes.Get(b), 8);
}

}  // namespace
}  // namespace dilcomm
