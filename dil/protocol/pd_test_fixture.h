// Test fixture for the PD_ calls through the C interface: the frame and protocol families started
// with a fixed desktop challenge and no packet deadline, and a check that a test leaves no library
// memory behind; the test settings are cleared again at its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"

namespace dilproto::testing {

class PdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(PD_Startup(), 0);
    DILX_SetChallenge(1, 0x6423EF02, 0xFBCDC5A5);  // the challenge HandshakeScript() answers
    DILX_SetPacketDeadline(0);
    baseline_ = FD_AllocatedMemory();
  }
  void TearDown() override {
    EXPECT_EQ(FD_AllocatedMemory(), baseline_) << "library memory leaked";
    DILX_SetChallenge(0, 0, 0);
    DILX_SetPacketDeadline(0);
    DILX_SetHelloInterval(0);
    DILX_SetDefaultPassword(nullptr);
    PD_Shutdown();
  }
  int32_t baseline_ = 0;
};

// Whether `needle` stands somewhere in `hay`.
inline bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace dilproto::testing
