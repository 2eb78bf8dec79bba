// Queries and cursors on a soup built for the test.
#include "device/query.h"

#include <gtest/gtest.h>

#include "dock/dock_codes.h"

namespace sim {
namespace {

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    ContentOptions none;
    none.entries = 0;
    none.card_entries = 0;
    device_ = std::make_unique<Device>(none);
    store_ = device_->DefaultStore();
    Value ix = Value::Array({Value::Frame().With("path", Value::Symbol("name")).With("type", Value::Symbol("string")),
                             Value::Frame()
                                 .With("path", Value::Array({Value::Symbol("when"), Value::Symbol("day")}))
                                 .With("type", Value::Symbol("int"))});
    ASSERT_EQ(device_->CreateSoup(*store_, "People", ix, &soup_), 0);
    const char* names[] = {"carol", "Alice", "bob", "Émile", "dave", "Bobby"};
    int day = 6;
    for (const char* n : names) {
      Value e = Value::Frame()
                    .With("name", Value::String(n))
                    .With("when", Value::Frame().With("day", Value::Int(day--)))
                    .With("note", Value::String(std::string("likes ") + n + "'s garden party"));
      ASSERT_EQ(device_->AddEntry(*store_, *soup_, e, nullptr), 0);
    }
    ASSERT_EQ(device_->AddEntry(*store_, *soup_, Value::Frame().With("note", Value::String("nameless")), nullptr), 0);
  }

  std::vector<std::string> Walk(const Value& query_spec) {
    QuerySpec q;
    EXPECT_EQ(ParseQuerySpec(query_spec, *soup_, &q), 0);
    Cursor c(*store_, *soup_, q);
    std::vector<std::string> out;
    DeviceResult r;
    for (const Value* e = c.Entry(&r); e; e = c.Next(&r)) out.push_back(e->Get("name").IsString() ? e->Get("name").Utf8() : "-");
    return out;
  }

  std::unique_ptr<Device> device_;
  Store* store_ = nullptr;
  Soup* soup_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(Queries, OrderAndKeys) {
  Value by_name = Value::Frame().With("indexPath", Value::Symbol("name"));
  struct Case {
    const char* what;
    Value query_spec;
    Names expected;
  } cases[] = {
      {"unique id order", Value::Frame(), {"carol", "Alice", "bob", "Émile", "dave", "Bobby", "-"}},
      {"nil query", Value::Nil(), {"carol", "Alice", "bob", "Émile", "dave", "Bobby", "-"}},
      {"string index without case, accents folded, entries without the key left out", by_name,
       {"Alice", "bob", "Bobby", "carol", "dave", "Émile"}},
      {"begin and end keys inclusive", Value(by_name).With("beginKey", Value::String("bob")).With("endKey", Value::String("dave")),
       {"bob", "Bobby", "carol", "dave"}},
      {"exclusive keys", Value(by_name).With("beginExclKey", Value::String("bob")).With("endExclKey", Value::String("dave")),
       {"Bobby", "carol"}},
      {"path index", Value::Frame().With("indexPath", Value::Array({Value::Symbol("when"), Value::Symbol("day")}))
                         .With("endKey", Value::Int(3)),
       {"Bobby", "dave", "Émile"}},
      {"words begin words", Value::Frame().With("words", Value::Array({Value::String("GARD"), Value::String("lik")})),
       {"carol", "Alice", "bob", "Émile", "dave", "Bobby"}},
      {"words in the middle of a word do not match", Value::Frame().With("words", Value::Array({Value::String("arden")})), {}},
      {"entire words", Value::Frame().With("words", Value::Array({Value::String("bob")})).With("entireWords", Value::True()),
       {"bob"}},
      {"text anywhere", Value(by_name).With("text", Value::String("OBB")), {"Bobby"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.query_spec), c.expected) << c.what;
}

TEST_F(Queries, SpecErrors) {
  struct Case {
    const char* what;
    Value query_spec;
    DeviceResult code;
  } cases[] = {
      {"not a frame", Value::Int(1), dock::kBadQuery},
      {"no such index", Value::Frame().With("indexPath", Value::Symbol("note")), dock::kNoSuchIndex},
      {"key of the wrong type", Value::Frame().With("indexPath", Value::Symbol("name")).With("beginKey", Value::Int(1)),
       dock::kKeyWrongType},
      {"id order takes integer keys", Value::Frame().With("beginKey", Value::String("a")), dock::kKeyWrongType},
      {"words not strings", Value::Frame().With("words", Value::Array({Value::Int(1)})), dock::kBadQuery},
      {"text not a string", Value::Frame().With("text", Value::Int(1)), dock::kBadQuery},
  };
  for (const Case& c : cases) {
    QuerySpec q;
    EXPECT_EQ(ParseQuerySpec(c.query_spec, *soup_, &q), c.code) << c.what;
  }
}

TEST_F(Queries, CursorMovesAndEnds) {
  QuerySpec q;
  ASSERT_EQ(ParseQuerySpec(Value::Frame().With("indexPath", Value::Symbol("name")), *soup_, &q), 0);
  Cursor c(*store_, *soup_, q);
  DeviceResult r;
  auto name = [](const Value* e) { return e ? e->Get("name").Utf8() : std::string("nil"); };
  int32_t n = 0, which = -1;
  EXPECT_EQ(c.Count(&n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(name(c.Entry(&r)), "Alice");
  EXPECT_EQ(name(c.Prev(&r)), "nil");
  EXPECT_EQ(c.Which(&which), 0);
  EXPECT_EQ(which, 1);
  EXPECT_EQ(name(c.Next(&r)), "Alice");  // back from before the start
  EXPECT_EQ(name(c.Move(3, &r)), "carol");
  EXPECT_EQ(name(c.Move(100, &r)), "nil");
  EXPECT_EQ(c.Which(&which), 0);
  EXPECT_EQ(which, 2);
  EXPECT_EQ(name(c.Move(-1, &r)), "Émile");
  EXPECT_EQ(name(c.Goto(Value::String("c"), &r)), "carol");
  EXPECT_EQ(name(c.Goto(Value::String("zz"), &r)), "nil");
  EXPECT_EQ(c.Reset(), 0);
  EXPECT_EQ(name(c.Entry(&r)), "Alice");
  EXPECT_EQ(c.ResetToEnd(), 0);
  EXPECT_EQ(name(c.Entry(&r)), "Émile");
}

TEST_F(Queries, CursorFollowsSoupChanges) {
  QuerySpec q;
  ASSERT_EQ(ParseQuerySpec(Value::Frame().With("indexPath", Value::Symbol("name")), *soup_, &q), 0);
  Cursor c(*store_, *soup_, q);
  DeviceResult r;
  ASSERT_EQ(c.Move(1, &r)->Get("name").Utf8(), "bob");
  int32_t bob = c.Entry(&r)->Get("_uniqueID").number();
  ASSERT_EQ(device_->AddEntry(*store_, *soup_, Value::Frame().With("name", Value::String("Aaron")), nullptr), 0);
  EXPECT_EQ(c.Entry(&r)->Get("name").Utf8(), "bob");  // still on the same entry
  ASSERT_EQ(device_->DeleteEntries(*store_, *soup_, {bob}), 0);
  EXPECT_EQ(c.Entry(&r)->Get("name").Utf8(), "Bobby");  // on the next one
  int32_t n;
  c.Count(&n);
  EXPECT_EQ(n, 6);
  ASSERT_EQ(device_->DeleteSoup(*store_, *soup_), 0);
  EXPECT_EQ(c.Entry(&r), nullptr);
  EXPECT_EQ(r, dock::kInvalidSoup);
  EXPECT_EQ(c.Count(&n), dock::kInvalidSoup);
}

// A soup made after the cursor's soup was deleted may take its place in memory; the cursor once
// walked that soup as its own.
TEST_F(Queries, CursorOfADeletedSoupIgnoresItsSuccessor) {
  Cursor c(*store_, *soup_, QuerySpec{});
  DeviceResult r;
  ASSERT_NE(c.Entry(&r), nullptr);
  ASSERT_EQ(device_->DeleteSoup(*store_, *soup_), 0);
  for (int i = 0; i < 8; ++i) {  // enough new soups that one is likely to reuse the old address
    Soup* made = nullptr;
    ASSERT_EQ(device_->CreateSoup(*store_, "Other " + std::to_string(i), Value::Array(), &made), 0);
    ASSERT_EQ(device_->AddEntry(*store_, *made, Value::Frame().With("name", Value::String("x")), nullptr), 0);
  }
  EXPECT_EQ(c.Entry(&r), nullptr);
  EXPECT_EQ(r, dock::kInvalidSoup);
}

}  // namespace
}  // namespace sim
