// Tests of the FD_ calls: start-up, error records, text buffers, stale references, callbacks.
#include "fd_impl.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frames/limits.h"
#include "test_util.h"

namespace {

using namespace fdimpl;

// Gives each test a started family on the process-wide heap. The shut-down afterwards empties that
// heap, so a test may leave objects behind without affecting the next one.
class FdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, RealStartup(0, 8)); }
  void TearDown() override { Shutdown(); }

  DILRef Frame() { return MakeFrame(); }
  DILRef String(const char* text) { return MakeString(text); }
};

// Stands outside the fixture because it needs the state before the first start-up, which SetUp
// would already have changed.
TEST(FdStartup, ArgumentsAndStates) {
  EXPECT_EQ(kDILErrParam, RealStartup(1, 8));
  EXPECT_EQ(kDILErrParam, RealStartup(0, 4));
  // The two refused start-ups must not have raised the started flag, so a maker that needs the
  // heap still fails.
  EXPECT_EQ(kDILRefNil, MakeFrame());
  EXPECT_EQ(kDILErrNotStarted, GetError());
  // An integer reference is the value shifted left by two bits: 5 << 2 is 20, and the same 20 is
  // tested as a reference below.
  EXPECT_EQ(20, static_cast<int32_t>(MakeInt(5))) << "immediates work before start-up";
  EXPECT_EQ(0, GetError());
  EXPECT_EQ(1, IsInt(20));
  EXPECT_EQ(0, AllocatedMemory());

  ASSERT_EQ(0, RealStartup(0, 8));
  ASSERT_EQ(0, RealStartup(0, 8)) << "a second start-up changes nothing";
  // Taken after the second start-up, so the comparison after the restart would also show built-ins
  // that were added twice or lost.
  int32_t baseline = AllocatedMemory();
  EXPECT_GT(baseline, 0) << "the built-in symbols";
  DILRef f = MakeFrame();
  EXPECT_EQ(1, IsFrame(f));
  EXPECT_GT(AllocatedMemory(), baseline);
  ASSERT_EQ(0, Shutdown());
  // The same reference fails in two ways: with kNotStarted while the family is down, and with
  // kBadRef once it is up again, as the object is gone but the heap can be asked.
  EXPECT_EQ(0, IsFrame(f));
  EXPECT_EQ(kDILErrNotStarted, GetError());
  ASSERT_EQ(0, RealStartup(0, 8));
  EXPECT_EQ(0, IsFrame(f));
  EXPECT_EQ(kDILErrBadRef, GetError()) << "references from before the shut-down stay invalid";
  EXPECT_EQ(baseline, AllocatedMemory());
  // No fixture cleans up here, so the test has to leave the family down itself.
  Shutdown();
}

TEST_F(FdTest, KindTestsForEachKind) {
  // The order of ClassifyRef: a binary first, then string, symbol, real; large binaries apart.
  enum { kPtr, kImm, kMagic, kInt, kChar, kNil, kBool, kFrm, kArr, kBin, kStr, kSym, kReal, kLbo, kCount };
  using KindTest = int32_t (*)(DILRef);
  // Indexed by the enum above, so both must keep the same order; swapping two entries in one of
  // them would test the wrong function.
  const KindTest tests[kCount] = {IsPointerObject, IsImmediate, IsMagicPointer, IsInt,   IsChar,
                              IsNIL,           IsBoolean,   IsFrame,        IsArray, IsBinary,
                              IsString,        IsSymbol,    IsReal,         IsLargeBinary};
  // `yes` lists the tests that must answer 1 for the reference; all the others must answer 0. No
  // large binary is among the cases, so IsLargeBinary is checked here for its 0 answers only.
  struct Case {
    const char* name;
    DILRef ref;
    std::vector<int> yes;
  } cases[] = {
      {"nil", kDILRefNil, {kImm, kNil}},
      {"true", kDILRefTrue, {kImm, kBool}},
      {"char", MakeChar('A'), {kImm, kChar}},
      {"int", MakeInt(-3), {kInt}},
      {"magic", 0x33, {kMagic}},
      {"other immediate", 0x32, {kImm}},
      {"frame", MakeFrame(), {kPtr, kFrm}},
      {"array", MakeArray(2, "list"), {kPtr, kArr}},
      {"string", MakeString("x"), {kPtr, kBin, kStr}},
      {"symbol", MakeSymbol("x"), {kPtr, kBin, kSym}},
      {"real", MakeReal(1.5), {kPtr, kBin, kReal}},
  };
  for (const Case& c : cases) {
    for (int t = 0; t < kCount; ++t) {
      bool expected = std::find(c.yes.begin(), c.yes.end(), t) != c.yes.end();
      EXPECT_EQ(expected ? 1 : 0, tests[t](c.ref)) << c.name << " test " << t;
      // A 0 for a live object of another kind is an answer, not a failure, so the record must stay
      // clear after each test.
      EXPECT_EQ(0, GetError()) << c.name;
    }
  }
}

TEST_F(FdTest, EveryCallReportsAStaleReference) {
  DILRef f = Frame();
  // A live array, needed to show that a stale reference is caught as the item as well as the
  // container.
  DILRef a = MakeArray(0, nullptr);
  ASSERT_EQ(0, Dispose(f));
  char buf[8];
  // Each entry wraps one call on the stale frame with otherwise valid arguments, so that kBadRef
  // can't be hidden by a parameter error.
  std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"IsPointerObject", [&] { IsPointerObject(f); }}, {"IsFrame", [&] { IsFrame(f); }},
      {"IsString", [&] { IsString(f); }},               {"IsSubClass", [&] { IsSubClass(f, "frame"); }},
      {"GetLength", [&] { GetLength(f); }},             {"GetString", [&] { GetString(f, buf, 8); }},
      {"GetSymbol", [&] { GetSymbol(f); }},             {"GetChar", [&] { GetChar(f); }},
      {"GetInt", [&] { GetInt(f); }},                   {"GetReal", [&] { GetReal(f); }},
      {"Dispose", [&] { Dispose(f); }},                 {"DeepDispose", [&] { DeepDispose(f); }},
      {"AppendArraySlot", [&] { AppendArraySlot(f, 0); }}, {"AppendArraySlot item", [&] { AppendArraySlot(a, f); }},
      {"InsertArraySlot", [&] { InsertArraySlot(f, 0, 0); }}, {"SetArraySlot", [&] { SetArraySlot(f, 0, 0); }},
      {"RemoveArraySlot", [&] { RemoveArraySlot(f, 0); }}, {"GetArraySlot", [&] { GetArraySlot(f, 0); }},
      {"SetFrameSlot", [&] { SetFrameSlot(f, "a", 0); }}, {"RemoveFrameSlot", [&] { RemoveFrameSlot(f, "a"); }},
      {"FrameHasSlot", [&] { FrameHasSlot(f, "a"); }},   {"GetFrameSlot", [&] { GetFrameSlot(f, "a"); }},
      {"GetIndFrameSlot", [&] { GetIndFrameSlot(f, 0); }}, {"GetIndFrameSlotName", [&] { GetIndFrameSlotName(f, 0); }},
      {"GetClass", [&] { GetClass(f); }},               {"SetClass", [&] { SetClass(f, MakeSymbol("c")); }},
      {"PrintObject", [&] { PrintObject(f, "\n", [](const char*, int32_t, void*) -> int32_t { return 0; }, nullptr); }},
      {"Flatten", [&] { Flatten(f, [](const void*, int32_t, void*) -> int32_t { return 0; }, nullptr); }},
  };
  for (auto& [name, call] : calls) {
    MakeInt(1);  // a success first, so that the code comes from the call itself
    call();
    EXPECT_EQ(kDILErrBadRef, GetError()) << name;
  }
  // The append of the stale item must have left the array as it was, still empty.
  EXPECT_EQ(0, GetLength(a));
  // The fallback is compared by content, which also shows that GetSymbol gives no null pointer on
  // failure.
  EXPECT_EQ(std::string(""), GetSymbol(f));
  EXPECT_EQ(kDILRefNil, GetFrameSlot(f, "a"));
  // Invented references: never issued, or with a generation never used.
  for (DILRef invented : {1u, 5u, 0xFFFFFFFDu, 0x00FFFFFDu, 0x80000041u}) {
    EXPECT_EQ(0, IsPointerObject(invented));
    EXPECT_EQ(kDILErrBadRef, GetError()) << std::hex << invented;
  }
}

TEST_F(FdTest, ErrorRecordFollowsTheLastCall) {
  DILRef f = Frame();
  EXPECT_EQ(kDILRefNil, GetFrameSlot(f, "missing"));
  EXPECT_EQ(kDILErrNoSlot, GetError());
  // The same missing slot that was an error for GetFrameSlot is a successful 0 for FrameHasSlot.
  EXPECT_EQ(0, FrameHasSlot(f, "missing"));
  EXPECT_EQ(0, GetError()) << "a success clears the record";
  EXPECT_EQ(kDILRefNil, MakeInt(1 << 29));
  EXPECT_EQ(kDILErrIntRange, GetError());
  // The largest integer that fits: 536,870,911 shifted left by two gives the reference
  // 2,147,483,644. The value tried just before is one more.
  EXPECT_EQ(static_cast<DILRef>((1 << 29) - 1) << 2, MakeInt((1 << 29) - 1));
  EXPECT_EQ(kDILRefNil, MakeChar(0x10000));
  EXPECT_EQ(kDILErrParam, GetError());
  EXPECT_EQ(kDILRefNil, MakeString(nullptr));
  EXPECT_EQ(kDILErrParam, GetError());
  // The byte 0xFF never occurs in UTF-8, so the text is refused instead of being stored damaged.
  EXPECT_EQ(kDILRefNil, MakeString("\xFF"));
  EXPECT_EQ(kDILErrBadText, GetError());
  EXPECT_EQ(kDILRefNil, SetFrameSlot(f, nullptr, 0));
  EXPECT_EQ(kDILErrParam, GetError());
  // A string of digits isn't converted to a number; only an integer reference has an integer
  // value.
  EXPECT_EQ(0, GetInt(MakeString("5")));
  EXPECT_EQ(kDILErrWrongKind, GetError());
  EXPECT_EQ(kDILRefNil, GetClass(MakeInt(3)));
  EXPECT_EQ(kDILErrWrongKind, GetError());
  // Index 1 would leave a gap in an empty array.
  EXPECT_EQ(kDILErrIndexRange, InsertArraySlot(MakeArray(0, ""), 1, 0));
  EXPECT_EQ(kDILErrWrongKind, AppendArraySlot(f, 0));
}

TEST_F(FdTest, GetStringNeverWritesPastItsSizeNorCutsACharacter) {
  DILRef s = String("a\xC3\xA9\xE2\x80\xA2");  // a é •: 1 + 2 + 3 bytes of UTF-8
  // Each row gives the buffer size, the text that must arrive and the code. Size 4 leaves 3 bytes
  // for text, which is exactly the first two characters; size 6 leaves 5, one too few for the
  // third, so the text is the same.
  struct Case {
    int32_t size;
    const char* text;
    int32_t code;
  } cases[] = {
      {1, "", kDILErrBufferTooSmall},      {2, "a", kDILErrBufferTooSmall},
      {3, "a", kDILErrBufferTooSmall},     {4, "a\xC3\xA9", kDILErrBufferTooSmall},
      {6, "a\xC3\xA9", kDILErrBufferTooSmall}, {7, "a\xC3\xA9\xE2\x80\xA2", 0},
      {20, "a\xC3\xA9\xE2\x80\xA2", 0},
  };
  for (const Case& c : cases) {
    char buf[24];
    // The filler makes stray writes visible: the loop below expects each byte from c.size on to be
    // '#' still.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.code, GetString(s, buf, c.size)) << c.size;
    EXPECT_EQ(c.code, GetError());
    EXPECT_STREQ(c.text, buf) << c.size;
    for (size_t i = static_cast<size_t>(c.size); i < sizeof buf; ++i) ASSERT_EQ('#', buf[i]) << c.size;
  }
  // A single byte stands in for the buffer, so a terminator written in spite of size 0 would show.
  char untouched = '#';
  EXPECT_EQ(kDILErrBufferTooSmall, GetString(s, &untouched, 0));
  EXPECT_EQ('#', untouched);
  EXPECT_EQ(0, GetString(String(""), nullptr, 0)) << "an empty text fits in nothing";
  EXPECT_EQ(kDILErrParam, GetString(s, nullptr, 4));
  EXPECT_EQ(kDILErrParam, GetString(s, &untouched, -1));
  EXPECT_EQ(kDILErrWrongKind, GetString(MakeSymbol("a"), &untouched, 1));
  // The length is counted in bytes of the stored text, not of its UTF-8 form: 3 units and a
  // terminator, 2 bytes each, make 8.
  EXPECT_EQ(8, GetLength(s)) << "three UTF-16 units and the terminator";
}

TEST_F(FdTest, ValuesAndSubClasses) {
  EXPECT_EQ(-7, GetInt(MakeInt(-7)));
  EXPECT_EQ(0x2022, GetChar(MakeChar(0x2022)));
  EXPECT_EQ(2.25, GetReal(MakeReal(2.25)));
  EXPECT_STREQ("Name", GetSymbol(MakeSymbol("Name")));
  DILRef fax = MakeString("x");
  // Changing the class doesn't change the kind: the object still answers IsString below.
  ASSERT_EQ(0, SetClass(fax, MakeSymbol("string.fax")));
  // A class matches its own name and the leading parts before a dot, whatever the case of the
  // letters. "string.f" is refused because it ends in the middle of a part.
  EXPECT_EQ(1, IsSubClass(fax, "string"));
  EXPECT_EQ(1, IsSubClass(fax, "String.Fax"));
  EXPECT_EQ(0, IsSubClass(fax, "string.f"));
  EXPECT_EQ(1, IsString(fax));
  EXPECT_EQ(1, IsSubClass(MakeFrame(), "frame"));
  // Immediates have class names too, so asking about an integer is no error.
  EXPECT_EQ(1, IsSubClass(MakeInt(1), "int"));
  EXPECT_EQ(0, IsSubClass(kDILRefNil, "frame"));
  EXPECT_EQ(0, GetError());
  EXPECT_EQ(0, IsSubClass(fax, nullptr));
  EXPECT_EQ(kDILErrParam, GetError());
}

TEST_F(FdTest, PrintHandsPiecesInOrderWithTheLineEnd) {
  DILRef f = Frame();
  SetFrameSlot(f, "list", MakeArray(1, nullptr));
  SetFrameSlot(f, "name", String("Ada"));
  std::vector<std::string> pieces;
  // The callback is a plain function pointer, so the lambda can't capture anything and finds its
  // list through `user`.
  auto collect = [](const char* text, int32_t unused, void* user) -> int32_t {
    EXPECT_EQ(0, unused);
    static_cast<std::vector<std::string>*>(user)->push_back(text);
    // GetLength of nil is 0, so the sum is 3. The call takes the heap's lock itself, from inside
    // the print.
    EXPECT_EQ(3, GetLength(kDILRefNil) + 3) << "the interface may be used inside the callback";
    return 99;  // not used
  };
  ASSERT_EQ(0, PrintObject(f, "\r\n", collect, &pieces));
  EXPECT_EQ((std::vector<std::string>{"{\r\n", "  list: [nil],\r\n", "  name: \"Ada\"\r\n", "}"}), pieces);
  EXPECT_EQ(0, GetError());
  pieces.clear();
  // Nil prints as a single piece with no line end after it, so this shows that a null line end is
  // accepted, not what replaces it.
  ASSERT_EQ(0, PrintObject(kDILRefNil, nullptr, collect, &pieces));
  EXPECT_EQ((std::vector<std::string>{"nil"}), pieces);
  EXPECT_EQ(kDILErrParam, PrintObject(f, "\n", nullptr, nullptr));
}

// The callback runs without the heap's lock; changing what is being printed ends the print.
TEST_F(FdTest, PrintCallbackThatChangesTheObjectEndsThePrint) {
  DILRef a = MakeArray(100000, nullptr);
  struct State {
    DILRef array;
    int calls = 0;
  } state{a};
  auto change = [](const char*, int32_t, void* user) -> int32_t {
    auto* st = static_cast<State*>(user);
    // Only the first callback disposes of the array; the counter keeps any later one from using
    // the dead reference.
    if (st->calls++ == 0) DeepDispose(st->array);
    return 0;
  };
  EXPECT_EQ(kDILErrChanged, PrintObject(a, "\n", change, &state));
  EXPECT_EQ(kDILErrChanged, GetError());
  // The disposal inside the callback really took effect; the print held nothing that kept the
  // array alive.
  EXPECT_EQ(0, IsPointerObject(a));
  std::vector<std::string> pieces;
  auto collect = [](const char* text, int32_t, void* user) -> int32_t {
    static_cast<std::vector<std::string>*>(user)->push_back(text);
    return 0;
  };
  EXPECT_EQ(0, PrintObject(MakeInt(5), "\n", collect, &pieces)) << "the next print works";
  EXPECT_EQ((std::vector<std::string>{"5"}), pieces);
}

// Gathers what a writer is given; `answer` is what Collect returns on each call, 0 meaning
// success.
struct Sink {
  std::vector<uint8_t> bytes;
  int calls = 0;
  int32_t answer = 0;
};

int32_t DIL2_CALL Collect(const void* bytes, int32_t count, void* user) {
  Sink* s = static_cast<Sink*>(user);
  s->calls++;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  // The bytes are stored before the answer is given, so a sink that reports a failure still shows
  // what it was handed.
  s->bytes.insert(s->bytes.end(), b, b + count);
  return s->answer;
}

// Hands out `bytes` in the way the reader contract describes; records what it was asked.
struct Feed {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  int calls = 0;
  bool buffers_were_cleared = true;
  int32_t fail_with = 0;  // non-zero: the second call gives this
  bool full_answer_zero = true;  // answer 0 (rather than the count) for a full block
  // Runs inside each reader call before any byte is copied, for tests in which the reader uses the
  // interface itself.
  std::function<void()> during;
};

int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
  Feed* f = static_cast<Feed*>(user);
  uint8_t* b = static_cast<uint8_t*>(buffer);
  // The buffer has to be looked at before anything is copied into it. One non-zero byte turns the
  // flag off for good.
  for (int32_t i = 0; i < count; ++i) f->buffers_were_cleared &= b[i] == 0;
  if (f->during) f->during();
  // The counter goes up on each call, whether it fails or not. The comparison sees the value
  // before the increment, so 1 means the second call.
  if (f->calls++ == 1 && f->fail_with) return f->fail_with;
  size_t n = std::min(static_cast<size_t>(count), f->bytes.size() - f->at);
  if (n > 0) std::memcpy(b, f->bytes.data() + f->at, n);
  f->at += n;
  if (n == static_cast<size_t>(count)) return f->full_answer_zero ? 0 : count;
  // An exhausted source can only answer 0, which the contract takes as a full block. As the buffer
  // arrives cleared, the stream reader then sees zeros rather than an end.
  return n == 0 ? 0 : static_cast<int32_t>(n);
}

TEST_F(FdTest, FlattenAndUnflattenThroughCallbacks) {
  DILRef f = Frame();
  SetFrameSlot(f, "name", String("Walter"));
  // The frame holds itself, so writing and reading must cope with a cycle instead of following it
  // for ever.
  SetFrameSlot(f, "self", f);
  Sink sink;
  ASSERT_EQ(0, Flatten(f, Collect, &sink));
  EXPECT_EQ(1, sink.calls);
  EXPECT_EQ(0x02, sink.bytes[0]);

  Feed feed;
  feed.bytes = sink.bytes;
  // Measured with the original still alive, so the final comparison covers only what reading the
  // stream added.
  int32_t before = AllocatedMemory();
  DILRef back = Unflatten(Read, &feed);
  ASSERT_EQ(0, GetError());
  EXPECT_TRUE(feed.buffers_were_cleared);
  EXPECT_EQ(1, feed.calls) << "a short block is the end of the source";
  // The copy's slot must lead to the copy, not to the original frame.
  EXPECT_EQ(back, GetFrameSlot(back, "self"));
  ASSERT_EQ(0, DeepDispose(back));
  // Disposing of the copy frees it although it refers to itself.
  EXPECT_EQ(before, AllocatedMemory());
}

TEST_F(FdTest, UnflattenPrefixReadsOneStreamOfSeveral) {
  Sink first, second;
  DILRef a = String("first");
  DILRef b = MakeInt(7);
  ASSERT_EQ(0, Flatten(a, Collect, &first));
  ASSERT_EQ(0, Flatten(b, Collect, &second));
  std::vector<uint8_t> both = first.bytes;
  both.insert(both.end(), second.bytes.begin(), second.bytes.end());

  size_t used = 0;
  DILRef back = UnflattenPrefix(both.data(), both.size(), &used);
  ASSERT_EQ(0, GetError());
  // The length of the first stream is also the offset of the second, which is how the next call
  // finds its start.
  EXPECT_EQ(first.bytes.size(), used);
  char text[16] = {};
  GetString(back, text, sizeof text);
  EXPECT_STREQ("first", text);
  Dispose(back);
  used = 0;
  // An integer is carried in its reference, so the value read back equals `b` itself and there is
  // nothing to dispose of.
  EXPECT_EQ(b, UnflattenPrefix(both.data() + first.bytes.size(), second.bytes.size(), &used));
  EXPECT_EQ(second.bytes.size(), used);

  // A marker that neither stream length could be mistaken for; it must survive both failures
  // below.
  used = 99;
  EXPECT_EQ(kDILRefNil, UnflattenPrefix(both.data(), first.bytes.size() - 1, &used));
  EXPECT_EQ(kDILErrNsofTruncated, GetError());
  EXPECT_EQ(99u, used) << "nothing consumed on failure";
  EXPECT_EQ(kDILRefNil, UnflattenPrefix(nullptr, 4, &used));
  EXPECT_EQ(kDILErrParam, GetError());
  Dispose(a);
}

TEST_F(FdTest, WriterResultsEndTheFlatten) {
  DILRef s = String("x");
  Sink failing;
  // A negative answer is the writer's own code and must come back unchanged, both as the result
  // and in the record.
  failing.answer = -77;
  EXPECT_EQ(-77, Flatten(s, Collect, &failing));
  EXPECT_EQ(-77, GetError());
  // "x" flattens to 7 bytes: answering that count is success, any other positive answer is not.
  Sink counted;
  counted.answer = 7;
  EXPECT_EQ(0, Flatten(s, Collect, &counted));
  EXPECT_EQ(7u, counted.bytes.size());
  Sink odd;
  odd.answer = 3;
  EXPECT_EQ(kDILErrCallback, Flatten(s, Collect, &odd));
  EXPECT_EQ(kDILErrParam, Flatten(s, nullptr, nullptr));

  // A large stream comes in runs of at most kWriteChunk bytes.
  std::string big(frames::kWriteChunk, 'a');
  Sink runs;
  ASSERT_EQ(0, Flatten(String(big.c_str()), Collect, &runs));
  EXPECT_EQ(3, runs.calls);
  EXPECT_EQ(1u + 1 + 5 + 2 * big.size() + 2, runs.bytes.size());
}

TEST_F(FdTest, ReaderResultsFollowTheContract) {
  std::vector<uint8_t> stream = frames::Hex("02 05 03 08 04 0041 0000 07 01 61 00 08");
  // `offer` cuts the stream short from its end, and `code` is what GetError must give after the
  // read.
  struct Case {
    const char* name;
    size_t offer;  // bytes the source has
    int32_t fail_with;
    bool full_answer_zero;
    int32_t code;
  } cases[] = {
      {"whole stream", stream.size(), 0, true, 0},
      {"runs dry", stream.size() - 1, 0, true, kDILErrNsofTruncated},
      {"nothing", 0, 0, true, kDILErrNsofVersion},  // a block of zeros
      {"fails", stream.size(), -5000, true, 0},       // one block was enough
  };
  for (const Case& c : cases) {
    Feed feed;
    feed.bytes.assign(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(c.offer));
    // The failure is set for the second call. In the "fails" case the whole stream fits in the
    // first, short block, so that call is never made and the read succeeds.
    feed.fail_with = c.fail_with;
    feed.full_answer_zero = c.full_answer_zero;
    DILRef r = Unflatten(Read, &feed);
    EXPECT_EQ(c.code, GetError()) << c.name;
    EXPECT_EQ(c.code == 0, IsArray(r) == 1) << c.name;
  }

  // A source of full blocks that fails on its second call ends the read with its own code.
  Feed endless;
  // The header announces 0x100000 elements but only 40,000 bytes follow, so the reader has to be
  // called again after the first block.
  endless.bytes = frames::Hex("02 05 FF 00100000");
  endless.bytes.resize(40000, 0x0A);
  endless.fail_with = -5000;
  EXPECT_EQ(kDILRefNil, Unflatten(Read, &endless));
  EXPECT_EQ(-5000, GetError());
  EXPECT_EQ(2, endless.calls);

  // Full blocks answered with the count rather than 0 read the same.
  Feed counted;
  counted.bytes = endless.bytes;
  // One byte for the version, six for the array's header and one for each of the 1,048,576
  // elements, so this time the stream is complete.
  counted.bytes.resize(1 + 6 + 0x100000, 0x0A);
  counted.full_answer_zero = false;
  DILRef big = Unflatten(Read, &counted);
  EXPECT_EQ(0, GetError());
  EXPECT_EQ(0x100000, GetLength(big));
  EXPECT_EQ(kDILRefNil, Unflatten(nullptr, nullptr));
  EXPECT_EQ(kDILErrParam, GetError());
}

TEST_F(FdTest, ReaderMayUseTheInterfaceEvenToShutItDown) {
  std::vector<uint8_t> stream = frames::Hex("02 05 01 08 04 0041 0000");
  Feed feed;
  feed.bytes = stream;
  // Makes and frees an object while the read is under way. The heap changes, but not the part
  // being read, so the read must go on.
  feed.during = [] { DeepDispose(MakeString("made inside the reader")); };
  DILRef r = Unflatten(Read, &feed);
  EXPECT_EQ(0, GetError());
  EXPECT_EQ(1, IsArray(r));

  Feed rude;
  rude.bytes = stream;
  rude.during = [] { Shutdown(); };
  // The reader still delivers a valid stream here, but the heap it was meant for is gone, so the
  // result must be nil with the code for a stopped family.
  EXPECT_EQ(kDILRefNil, Unflatten(Read, &rude));
  EXPECT_EQ(kDILErrNotStarted, GetError());
}

TEST_F(FdTest, OwnershipThroughTheInterface) {
  int32_t start = AllocatedMemory();
  DILRef f = Frame(), g = Frame(), s = String("shared");
  EXPECT_EQ(kDILRefNil, SetFrameSlot(f, "v", s));
  // The string now sits in two frames, so disposing of one of them must not free it.
  SetFrameSlot(g, "v", s);
  // A frame that holds itself must still go away when it is disposed of, as IsFrame shows below.
  SetFrameSlot(f, "me", f);
  ASSERT_EQ(0, DeepDispose(f));
  EXPECT_EQ(1, IsString(s)) << "g still holds it";
  EXPECT_EQ(0, IsFrame(f));
  DILRef name = GetIndFrameSlotName(g, 0);
  EXPECT_EQ(0, Dispose(name)) << "a borrowed slot name";
  EXPECT_STREQ("v", GetSymbol(name));
  DILRef removed = RemoveFrameSlot(g, "v");
  EXPECT_EQ(s, removed);
  // The string was taken out first, so it isn't freed along with the frame and needs the Dispose
  // of its own that follows.
  ASSERT_EQ(0, DeepDispose(g));
  EXPECT_EQ(1, IsString(s)) << "the removal handed it back";
  ASSERT_EQ(0, Dispose(s));
  // Back at the starting figure: sharing, the cycle and the lent name have left nothing behind.
  EXPECT_EQ(start, AllocatedMemory());
}

TEST_F(FdTest, TwoThreadsUseTheInterfaceAtOnce) {
  int32_t start = AllocatedMemory();
  // Each thread uses only objects it made itself, so what is tested is the shared heap beneath
  // them and not two threads changing one frame.
  auto work = [] {
    for (int i = 0; i < 2000; ++i) {
      DILRef f = MakeFrame();
      SetFrameSlot(f, "n", MakeString("text"));
      SetFrameSlot(f, "i", MakeInt(i));
      // The number differs in each round, so a slot mixed up with an earlier round's frame would
      // show.
      if (GetInt(GetFrameSlot(f, "i")) != i) ADD_FAILURE() << i;
      DeepDispose(f);
    }
  };
  std::thread other(work);
  work();
  // The join must come before the memory is compared, as objects still alive in the other thread
  // would be counted.
  other.join();
  EXPECT_EQ(start, AllocatedMemory());
}

}  // namespace
