// Printing and streaming through the host: PrintToMem into blocks of every size, Print in pieces
// to a handler's event, Flatten through a writer's event and the bytes read back, and the
// MemoryBlocks the callbacks lend to the events.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objects/object_test_fixture.h"

static_assert(sizeof(void*) == 4);

namespace object_testing {
namespace {

using fake_dil::NotCalled;

class PrintStreamTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    host().defineClass("Collector", "NewtonDILStringOutputHandler")
        .on("Write", [this](host::Borrowed self, std::string chunk) {
          pieces_.push_back(chunk);
          handler_locks_.push_back(self.lockCount());
          return int32_t{0};
        });
    host().defineClass("Writer", "NewtonDILBinaryIOHandler")
        .on("Write", [this](host::Borrowed, host::Borrowed data, int32_t count) {
          EXPECT_TRUE(data.foreign());
          std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
          written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          ++writes_;
          return write_result_;
        });
    host().defineClass("Reader", "NewtonDILBinaryIOHandler")
        .on("Read", [this](host::Borrowed, host::Borrowed data, int32_t count) {
          EXPECT_TRUE(data.foreign());
          size_t n = std::min(static_cast<size_t>(count), written_.size() - read_at_);
          std::memcpy(data.address(), written_.data() + read_at_, n);
          read_at_ += n;
          ++reads_;
          return n == static_cast<size_t>(count) ? int32_t{0} : static_cast<int32_t>(n);
        });
    host().defineClass("Silent", "NewtonDILStringOutputHandler");
    host().defineClass("Mute", "NewtonDILBinaryIOHandler");
  }

  // The printed text of an object, through PrintToMem into a block large enough.
  std::string Printed(const host::Ref& object) {
    host::Ref block = host().newMemoryBlock(4096);
    int32_t n = host().call<int32_t>(object, kPrintToMem, block);
    return std::string(reinterpret_cast<const char*>(block->address()), static_cast<size_t>(n));
  }

  // A frame {name: "Ada", list: [1, 'sym, 2.5]}.
  host::Ref Entry() {
    host::Ref frame = Frame();
    host().call(frame, kSetFrameSlot, "name", host::Ref(String("Ada")));
    host::Ref list = Array();
    host().call(list, kAppend, host::Ref(Made(kMakeInt, 1)));
    host().call(list, kAppend, host::Ref(Made(kMakeSymbol, "sym")));
    host().call(list, kAppend, host::Ref(Made(kMakeDouble, 2.5)));
    host().call(frame, kSetFrameSlot, "list", list);
    return frame;
  }

  std::vector<std::string> pieces_;
  std::vector<int> handler_locks_;
  std::string written_;
  int writes_ = 0;
  size_t read_at_ = 0;
  int reads_ = 0;
  int32_t write_result_ = 0;
};

TEST_F(PrintStreamTest, PrintToMemCopiesWhatFitsAndCountsEverything) {
  host::Ref entry = Entry();
  const std::string text = Printed(entry);
  ASSERT_GT(text.size(), 10u);
  for (const int32_t size : {0, 1, 4, static_cast<int32_t>(text.size()) - 1, static_cast<int32_t>(text.size())}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> fill(static_cast<size_t>(size) + 8, '#');
    host::Ref block = host().newMemoryBlock(std::span<const uint8_t>(fill.data(), static_cast<size_t>(size)));
    EXPECT_EQ(host().call<int32_t>(entry, kPrintToMem, block), static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes().data()), block->bytes().size()),
              text.substr(0, static_cast<size_t>(size)));
  }
  // A larger block keeps its bytes after the text: no zero byte is added.
  host::Ref block = host().newMemoryBlock(std::vector<uint8_t>(text.size() + 4, '#'));
  EXPECT_EQ(host().call<int32_t>(entry, kPrintToMem, block), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes().data()), block->bytes().size()), text + "####");
  // No block: nothing copied, the length all the same.
  EXPECT_EQ(host().call<int32_t>(entry, kPrintToMem, host::nil), static_cast<int32_t>(text.size()));
}

TEST_F(PrintStreamTest, PrintToMemTenCharactersIntoFour) {
  host::Ref text = String("abcdefgh");  // prints as "abcdefgh" with its quotes: 10 characters
  host::Ref block = host().newMemoryBlock(4);
  EXPECT_EQ(host().call<int32_t>(text, kPrintToMem, block), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes().data()), 4), "\"abc");
}

TEST_F(PrintStreamTest, NothingToPrintWithoutAValue) {
  host::Ref valueless = Object();
  host::Ref block = host().newMemoryBlock(std::vector<uint8_t>(4, '#'));
  host::Ref collector = host().make("Collector");
  MarkError();
  EXPECT_EQ(host().call<int32_t>(valueless, kPrintToMem, block), 0);
  host().call(valueless, kPrint, collector);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes().data()), 4), "####");
  EXPECT_TRUE(pieces_.empty());
  EXPECT_TRUE(NotCalled("FD_PrintObject"));
  EXPECT_EQ(Error(), -1234);
}

TEST_F(PrintStreamTest, PrintHandsEachPieceToTheHandler) {
  host::Ref collector = host().make("Collector");
  const int locks = collector->lockCount();
  host::Ref nil = Made(kMakeNIL);
  host().call(nil, kPrint, collector);
  ASSERT_FALSE(pieces_.empty());
  std::string joined;
  for (const std::string& piece : pieces_) joined += piece;
  EXPECT_EQ(joined, "nil");
  for (int during : handler_locks_) EXPECT_EQ(during, locks + 1);  // held for the whole print
  EXPECT_EQ(collector->lockCount(), locks);

  pieces_.clear();
  host::Ref entry = Entry();
  host().call(entry, kPrint, collector);
  EXPECT_GT(pieces_.size(), 1u);
  joined.clear();
  for (const std::string& piece : pieces_) joined += piece;
  EXPECT_EQ(joined, Printed(entry));

  // Without a handler, or with one whose class gives no Write: nothing happens, nothing is recorded.
  MarkError();
  host().call(entry, kPrint, host::nil);
  host::Ref silent = host().make("Silent");
  host().call(entry, kPrint, silent);
  EXPECT_EQ(Error(), -1234);
}

TEST_F(PrintStreamTest, FlattenedBytesReadBack) {
  host::Ref writer = host().make("Writer");
  host::Ref entry = Entry();
  EXPECT_TRUE(host().call<bool>(entry, kFlatten, writer));
  EXPECT_EQ(Error(), 0);
  ASSERT_GT(writes_, 0);
  EXPECT_EQ(host().callCount("PtrToMemoryBlock"), writes_);
  EXPECT_EQ(host().live().memory_blocks, 0);  // each lent block was released after its event

  struct Source {
    std::string bytes;
    size_t at = 0;
  } source{written_};
  DILReadProc read = [](void* buffer, int32_t count, void* user) -> int32_t {
    Source& s = *static_cast<Source*>(user);
    size_t n = std::min(static_cast<size_t>(count), s.bytes.size() - s.at);
    std::memcpy(buffer, s.bytes.data() + s.at, n);
    s.at += n;
    return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
  };
  DILRef copy = FD_Unflatten(read, &source);
  ASSERT_EQ(FD_GetError(), 0);
  host::Ref object = Object();
  host().call(object, kMakeRef, static_cast<int32_t>(copy));
  EXPECT_EQ(Type(object), 2);
  EXPECT_EQ(Printed(object), Printed(entry));
  // MakeRef took the copy over: its record disposes of it (the fixture checks).
}

// The session's Unflatten reads through the reader's Read event, each run lent as a MemoryBlock.
TEST_F(PrintStreamTest, UnflattenReadsThroughTheReaderEvent) {
  constexpr char kUnflatten[] = "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject";
  host::Ref entry = Entry();
  host::Ref writer = host().make("Writer");
  ASSERT_TRUE(host().call<bool>(entry, kFlatten, writer));
  host::Ref reader = host().make("Reader");
  host::Ref copy = host().call<host::Ref>(session_, kUnflatten, reader);
  ASSERT_FALSE(copy.isNil());
  EXPECT_EQ(Printed(copy), Printed(entry));
  EXPECT_GT(reads_, 0);
  EXPECT_EQ(host().live().memory_blocks, 0);

  // A reader without a Read event gives 0 for every run: the library sees zeros and says so.
  host::Ref mute = host().make("Mute");
  EXPECT_TRUE(host().call<host::Ref>(session_, kUnflatten, mute).isNil());
  EXPECT_NE(Error(), 0);
}

// A print the library gave up on (out of memory) once recorded nothing, so a cut text read as whole.
TEST_F(PrintStreamTest, PrintThatTheLibraryCouldNotFinishRecordsItsCode) {
  host::Ref entry = Entry();
  host::Ref collector = host().make("Collector");
  host::Ref block = host().newMemoryBlock(64);
  for (int printer = 0; printer < 2; ++printer) {
    SCOPED_TRACE(printer == 0 ? "Print" : "PrintToMem");
    MarkError();
    fake_dil::On("FD_PrintObject").Returns(kDILErrMemory);
    if (printer == 0) {
      host().call(entry, kPrint, collector);
    } else {
      host().call<int32_t>(entry, kPrintToMem, block);
    }
    EXPECT_EQ(Error(), kDILErrMemory);
    EXPECT_EQ(reports_, std::vector<int32_t>{kDILErrMemory});
  }
}

TEST_F(PrintStreamTest, FlattenFailures) {
  host::Ref entry = Entry();
  reports_.clear();
  EXPECT_FALSE(host().call<bool>(entry, kFlatten, host::nil));
  EXPECT_EQ(Error(), -50);
  host::Ref writer = host().make("Writer");
  host::Ref valueless = Object();
  EXPECT_FALSE(host().call<bool>(valueless, kFlatten, writer));
  EXPECT_EQ(reports_, (std::vector<int32_t>{-50, -50}));

  // The writer's result goes back to the library, which ends the flatten with it.
  write_result_ = -98301;
  EXPECT_FALSE(host().call<bool>(entry, kFlatten, writer));
  EXPECT_EQ(Error(), -98301);
  EXPECT_EQ(writes_, 1);
  write_result_ = 0;

  // A lent block the host cannot make: -108 to the library.
  host().failOnCall("PtrToMemoryBlock", 1);
  EXPECT_FALSE(host().call<bool>(entry, kFlatten, writer));
  EXPECT_EQ(Error(), -108);

  // No Write event: 0 for every run of bytes, and the library's verdict.
  host::Ref mute = host().make("Mute");
  EXPECT_TRUE(host().call<bool>(entry, kFlatten, mute));
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(host().live().memory_blocks, 0);
}

}  // namespace
}  // namespace object_testing
