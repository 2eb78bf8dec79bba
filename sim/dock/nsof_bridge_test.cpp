// The device's NSOF conversions: the direct writer gives the frame library's bytes or leaves the
// value to it; on the reused heaps a conversion that fails leaves nothing that changes the next,
// and threads converting at once get the same bytes.
#include "dock/nsof_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dock/dock_codes.h"

namespace sim::dock {
namespace {

Value Entry(int id) {
  Value phones = Value::Array({Value::String("555-0100"), Value::String("555-0101")});
  Value name = Value::Frame().With("class", Value::Symbol("person")).With("first", Value::String("Ada"));
  return Value::Frame()
      .With("name", name)
      .With("phones", phones)
      .With("weight", Value::Real(1.5))
      .With("photo", Value::Binary("picture", {1, 2, 3}))
      .With("_uniqueID", Value::Int(id));
}

std::vector<uint8_t> Encoded(const Value& v) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(EncodeNsof(v, &out));
  return out;
}

Value Nested(int depth) {
  Value v = Value::Int(1);
  for (int i = 0; i < depth; ++i) v = Value::Array({v});
  return v;
}

Value Wide(int slots) {
  Value f = Value::Frame();
  for (int i = 0; i < slots; ++i) f.slots().emplace_back("s" + std::to_string(i), Value::Int(i));
  return f;
}

Value Rect(const char* top, int bottom) {
  return Value::Frame()
      .With(top, Value::Int(1))
      .With("left", Value::Int(2))
      .With("bottom", Value::Int(bottom))
      .With("right", Value::Int(4));
}

TEST(NsofBridge, DirectWriterGivesTheFrameLibrarysBytes) {
  Value dup = Value::Frame();
  dup.slots().emplace_back("a", Value::Int(1));
  dup.slots().emplace_back("A", Value::Int(2));
  Value string_class = Value::String("x");
  string_class.set_klass("String");
  Value email = Value::String("ada@example.com");
  email.set_klass("string.email");
  struct Case {
    const char* name;
    Value value;
    bool direct;  // written without the heap
  } cases[] = {
      {"nil", Value::Nil(), true},
      {"true", Value::True(), true},
      {"ints", Value::Array({Value::Int(0), Value::Int(-1), Value::Int(63), Value::Int(64),
                             Value::Int((1 << 29) - 1), Value::Int(-(1 << 29))}), true},
      {"int out of range", Value::Int(1 << 29), false},
      {"chars", Value::Array({Value::Char('a'), Value::Char(0xFF), Value::Char(0x263A)}), true},
      {"magic", Value::Magic(12), true},
      {"raw immediate", Value::Immediate(0x1A), false},
      {"symbols met again, in another case",
       Value::Array({Value::Symbol("foo"), Value::Symbol("Foo"), Value::Symbol("foo")}), true},
      {"bad symbol", Value::Symbol("caf\xC3\xA9"), false},
      {"strings", Value::Array({Value::String(""), Value::String(std::string(300, 'x')), string_class, email}), true},
      {"reals and the class 'real", Value::Array({Value::Real(1.5), Value::Symbol("real"), Value::Real(-0.0)}), true},
      {"binaries", Value::Array({Value::Binary("picture", {1, 2, 3}), Value::Binary("string", {0, 65, 0, 0}),
                                 Value::Binary("picture", {})}), true},
      {"binary without class", Value::Binary("", {1}), false},
      {"arrays", Value::Array({Value::Array({}, "Array"), Value::Array({Value::Int(1)}, "people"),
                               Value::Array({}, "")}), true},
      {"small rect", Rect("top", 3), true},
      {"small rect in other case", Rect("TOP", 3), true},
      {"not a small rect: 256", Rect("top", 256), true},
      {"two slots of one name", dup, false},
      {"entry", Entry(5), true},
      {"depth 32", Nested(32), true},
      {"depth 40", Nested(40), false},
      {"depth 64", Nested(64), false},
      {"depth 65", Nested(65), false},
      {"many slot names", Wide(300), false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> direct = {9}, heap = {9};  // both append
    bool d = EncodeNsofDirect(c.value, &direct);
    bool h = EncodeNsofThroughHeap(c.value, &heap);
    EXPECT_EQ(d, c.direct) << c.name;
    if (d) {
      EXPECT_TRUE(h) << c.name;
      EXPECT_EQ(direct, heap) << c.name;
    } else {
      EXPECT_EQ(direct, std::vector<uint8_t>{9}) << c.name << ": nothing appended";
    }
    std::vector<uint8_t> either = {9};
    EXPECT_EQ(EncodeNsof(c.value, &either), h) << c.name;
    if (h) {
      EXPECT_EQ(either, heap) << c.name;
    }
  }
}

TEST(NsofBridge, FailedConversionsLeaveTheNextUnchanged) {
  const std::vector<uint8_t> first = Encoded(Entry(7));
  std::vector<uint8_t> scrap;
  // Fails half-way: objects were made before the bad symbol name.
  Value bad = Entry(8).With("tag", Value::Symbol("caf\xC3\xA9"));
  EXPECT_FALSE(EncodeNsof(bad, &scrap));
  Value decoded;
  std::vector<uint8_t> cut(first.begin(), first.end() - 3);
  EXPECT_NE(DecodeNsof(cut.data(), cut.size(), &decoded), kOk);
  EXPECT_EQ(Encoded(Entry(7)), first);
  ASSERT_EQ(DecodeNsof(first.data(), first.size(), &decoded), kOk);
  EXPECT_EQ(Encoded(decoded), first);
}

TEST(NsofBridge, ThreadsConvertAtOnce) {
  const std::vector<uint8_t> expected = Encoded(Entry(3));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> out;
        Value back;
        if (!EncodeNsofThroughHeap(Entry(3), &out) || out != expected ||
            DecodeNsof(out.data(), out.size(), &back) != kOk) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace sim::dock
