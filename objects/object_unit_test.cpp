// The plugin's object code on its own, without a host: UTF-8 for one character, and references
// that would be lost when no instance or no record can be had for them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "core/plugin_state.h"
#include "tests/support/varnel/failing_new.h"
#include "fake_dil/gtest.h"
#include "host/debug_capture.h"
#include "objects/object.h"
#include "objects/object_methods.h"
#include "objects/utf8.h"
#include "registry/registry.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

constexpr std::size_t kLarge = 32 * 1024;  // the registry's bucket array; nothing else here is as big

struct FirstCase {
  const char* text;
  uint32_t code;
};

TEST(Utf8, FirstCharacterDecodesOnlyWellFormedSequences) {
  const FirstCase cases[] = {
      {"", 0},
      {"Abc", 'A'},
      {"\xC3\xA9t\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x20AC},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xE9t", 0xE9},              // a single-byte encoding keeps its byte
      {"\xC3", 0xC3},               // cut short
      {"\xC0\x80", 0xC0},           // overlong
      {"\xED\xA0\x80", 0xED},       // a surrogate
      {"\xF5\x80\x80\x80", 0xF5},   // beyond Unicode
      {"\x80", 0x80},               // a continuation byte first
  };
  for (const FirstCase& c : cases) EXPECT_EQ(FirstCharacter(c.text), c.code) << c.text;
  EXPECT_EQ(FirstCharacter(nullptr), 0u);
}

TEST(Utf8, EncodeCharacterGivesOneCharacter) {
  const FirstCase cases[] = {
      {"", 0}, {"A", 'A'}, {"\xC3\xA9", 0xE9}, {"\xDF\xBF", 0x7FF}, {"\xE0\xA0\x80", 0x800},
      {"\xE2\x82\xAC", 0x20AC}, {"\xEF\xBF\xBD", 0xD800}, {"\xEF\xBF\xBF", 0xFFFF},
  };
  for (const FirstCase& c : cases) {
    char out[3];
    size_t n = EncodeCharacter(c.code, out);
    EXPECT_EQ(std::string(out, n), c.text) << c.code;
  }
}

class GiveBackTest : public fake_dil::Test {
 protected:
  void SetUp() override {
    fake_dil::Test::SetUp();
    RegistryCreate();
  }
  void TearDown() override {
    RegistryDestroy();
    fake_dil::Test::TearDown();
  }
  static uint32_t Frame() {
    fake_dil::Unrecorded quiet;
    return FD_MakeFrame();
  }
};

// Without a host no instance can be made: a reference the caller owned goes back to the library;
// one that a record still names, or a part borrowed from a container, stays.
TEST_F(GiveBackTest, ObjectFromRefWithoutAnInstance) {
  const int32_t memory = fake_dil::AllocatedMemory();
  const uint32_t fetched = Frame();
  EXPECT_EQ(ObjectFromRef(fetched, nullptr, nullptr), nullptr);
  EXPECT_TRUE(fake_dil::CalledOnceWith("FD_DeepDispose", {fetched}));
  EXPECT_EQ(fake_dil::AllocatedMemory(), memory);
  EXPECT_EQ(RegistryCount(), 0);

  // A record that outlived its owner: a part of the frame still holds it.
  const uint32_t recorded = Frame();
  const uint32_t part = Frame();
  RegistryBinding owner{};
  RegistryBinding child{};
  RegistryBind(&owner, recorded);
  RegistryBind(&child, part);
  RegistryLinkChild(&child, &owner);
  RegistryRelease(&owner);
  fake_dil::ClearLog();
  EXPECT_EQ(ObjectFromRef(recorded, nullptr, nullptr), nullptr);
  EXPECT_TRUE(fake_dil::NotCalled("FD_DeepDispose"));
  EXPECT_EQ(RegistryCount(), 2);
  // A part borrowed from a container is never given back.
  const uint32_t borrowed = Frame();
  ObjectData container{};
  EXPECT_EQ(ObjectFromRef(borrowed, nullptr, &container), nullptr);
  EXPECT_TRUE(fake_dil::NotCalled("FD_DeepDispose"));
  RegistryRelease(&child);
  EXPECT_TRUE(fake_dil::CalledWith("FD_DeepDispose", {recorded}));
  {
    fake_dil::Unrecorded quiet;
    FD_DeepDispose(borrowed);
    FD_DeepDispose(part);  // linked in the registry only, so never disposed through it
  }
  EXPECT_EQ(fake_dil::AllocatedMemory(), memory);
}

// A Make whose new reference the registry cannot take: the object holds nothing, and the reference
// goes back to the library.
TEST_F(GiveBackTest, MakeThatCannotBeBoundGivesTheReferenceBack) {
  const int32_t memory = fake_dil::AllocatedMemory();
  alignas(4) unsigned char instance[sizeof(ObjectData)] = {};  // the host's data offset is 0 here
  HostObject self = reinterpret_cast<HostObject>(instance);
  ObjectConstructor(self);
  RegistryDestroy();  // the bind must make a table, and cannot
  host::DebugMark mark = host::DebugOutputMark();
  {
    varnel_testing::FailLargeAllocations fail(kLarge);
    ObjectMakeFrame(self);
  }
  const ObjectData& object = *reinterpret_cast<ObjectData*>(instance);
  EXPECT_EQ(object.has_value, 0);
  EXPECT_EQ(object.type, kTypeFrame);
  EXPECT_EQ(host::DebugTextsSince(mark),
            (std::vector<std::string>{"Error - new tHash failed!\n", "Error - nsObj.construct threw exception!\n",
                                      "Error - new tHash failed!\n"}));
  EXPECT_TRUE(fake_dil::CalledOnceWith("FD_DeepDispose", {fake_dil::CallsTo("FD_MakeFrame")[0].result.integer}));
  EXPECT_EQ(fake_dil::AllocatedMemory(), memory);
  EXPECT_EQ(RegistryCount(), 0);
  ObjectDestructor(self);
}

}  // namespace
}  // namespace varnel
