// The Newton's DES and password keys against published and cross-checked values.
#include "dock/newton_des.h"

#include <gtest/gtest.h>

namespace sim::dock {
namespace {

TEST(NewtonDes, PublishedStandardDesVector) {
  // The empty password's key in standard-DES form is K("") shifted; the cipher takes K("").
  std::optional<Block> c = NewtonEncrypt({0xF207BF4Fu, 0x851B167Du}, {0xFF8DAAB8u, 0x002041D5u});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Block{0xF6EBA137u, 0xF3699EA5u}));
}

struct KeyCase {
  const char* password;
  Block key;
  Block of_0123;  // E(K, 01234567 89ABCDEF)
  Block of_6423;  // E(K, 6423EF02 FBCDC5A5)
};

class PasswordKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PasswordKeys, KeyAndChallengeAnswers) {
  const KeyCase& c = GetParam();
  std::optional<Block> key = NewtonPasswordKey(c.password);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, c.key);
  EXPECT_EQ(NewtonEncrypt(*key, {0x01234567u, 0x89ABCDEFu}), c.of_0123);
  EXPECT_EQ(NewtonEncrypt(*key, {0x6423EF02u, 0xFBCDC5A5u}), c.of_6423);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PasswordKeys,
    ::testing::Values(
        KeyCase{"", {0xF207BF4F, 0x851B167D}, {0x7CBE6FB7, 0x57F31AC1}, {0xCB97B5F9, 0xE9108C5B}},
        KeyCase{"a", {0xC72AC2DD, 0x6F1BFD0B}, {0x0ABB7B8A, 0xE5CA56D3}, {0xFA5E1914, 0xF13C3C53}},
        KeyCase{"password", {0x68950DF5, 0xBFADDF23}, {0x3F2FAF70, 0x96D88784}, {0x05FAA61E, 0x77DF1A5D}},
        KeyCase{"Newton", {0x573861C2, 0x92C18998}, {0xFA409127, 0xDA85E691}, {0x7771C0C4, 0x1C62A89F}},
        KeyCase{"12345678", {0x64852F31, 0x731967AE}, {0x07E4B4E8, 0x58685710}, {0x4456AF10, 0x66D6824A}}));

TEST(NewtonDes, EmptyKeyOnZeroBlock) {
  EXPECT_EQ(NewtonEncrypt({0xF207BF4F, 0x851B167D}, {0, 0}), (Block{0x7BC50D27, 0xD11948A5}));
}

TEST(NewtonDes, WeakKeysAreUsedAsTheyAre) {
  // Key 0 is a weak DES key; standard DES with it maps 0 to 8CA64DE9C1B123A7.
  EXPECT_EQ(NewtonEncrypt({0, 0}, {0, 0}), (Block{0x8CA64DE9u, 0xC1B123A7u}));
}

TEST(NewtonDes, ChallengesDiffer) {
  EXPECT_NE(RandomChallenge(), RandomChallenge());
}

}  // namespace
}  // namespace sim::dock
