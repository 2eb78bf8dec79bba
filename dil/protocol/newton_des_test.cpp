// The Newton DES variant and password keys against the published and computed test values.
#include "newton_des.h"

#include <gtest/gtest.h>

namespace dilproto {
namespace {

std::u16string U16(const char* ascii) {
  std::u16string s;
  for (; *ascii; ++ascii) s.push_back(static_cast<char16_t>(*ascii));
  return s;
}

TEST(NewtonDes, PublishedStandardDesVectorThroughTheShiftedKey) {
  // Standard-DES key E40F7E9F0A362CFA is K("") shifted with parity bits set; the unshifted
  // Newton key F207BF4F851B167D gives the same schedule.
  uint64_t out = 0;
  ASSERT_TRUE(NewtonDesEncrypt(0xF207BF4F851B167DULL, 0xFF8DAAB8002041D5ULL, &out));
  EXPECT_EQ(out, 0xF6EBA137F3699EA5ULL);
}

struct KeyCase {
  const char* password;
  uint64_t key;
  uint64_t enc_0123;   // E(K, 01234567 89ABCDEF)
  uint64_t enc_6423;   // E(K, 6423EF02 FBCDC5A5)
};

class PasswordKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PasswordKeys, KeyAndEncryptionsMatch) {
  const KeyCase& c = GetParam();
  uint64_t key = 0;
  ASSERT_TRUE(NewtonPasswordKey(U16(c.password), &key));
  EXPECT_EQ(key, c.key);
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(NewtonDesEncrypt(key, 0x0123456789ABCDEFULL, &a));
  ASSERT_TRUE(NewtonDesEncrypt(key, 0x6423EF02FBCDC5A5ULL, &b));
  EXPECT_EQ(a, c.enc_0123);
  EXPECT_EQ(b, c.enc_6423);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordKeys,
    ::testing::Values(
        KeyCase{"", 0xF207BF4F851B167DULL, 0x7CBE6FB757F31AC1ULL, 0xCB97B5F9E9108C5BULL},
        KeyCase{"a", 0xC72AC2DD6F1BFD0BULL, 0x0ABB7B8AE5CA56D3ULL, 0xFA5E1914F13C3C53ULL},
        KeyCase{"password", 0x68950DF5BFADDF23ULL, 0x3F2FAF7096D88784ULL, 0x05FAA61E77DF1A5DULL},
        KeyCase{"Newton", 0x573861C292C18998ULL, 0xFA409127DA85E691ULL, 0x7771C0C41C62A89FULL},
        // a length that is a multiple of 4 needs one more, all-zero block
        KeyCase{"12345678", 0x64852F31731967AEULL, 0x07E4B4E858685710ULL, 0x4456AF1066D6824AULL}));

TEST(NewtonDes, EmptyKeyOnZeroBlock) {
  uint64_t out = 0;
  ASSERT_TRUE(NewtonDesEncrypt(0xF207BF4F851B167DULL, 0, &out));
  EXPECT_EQ(out, 0x7BC50D27D11948A5ULL);
}

TEST(NewtonDes, WeakKeysAreUsedAsTheyAre) {
  // Key 0 is a weak DES key; standard DES with it maps 0 to 8CA64DE9C1B123A7.
  uint64_t out = 0;
  ASSERT_TRUE(NewtonDesEncrypt(0, 0, &out));
  EXPECT_EQ(out, 0x8CA64DE9C1B123A7ULL);
}

TEST(NewtonDes, ChallengesDiffer) {
  uint64_t a = 0, b = 0;
  RandomChallenge(&a);
  RandomChallenge(&b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace dilproto
