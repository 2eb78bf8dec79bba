// NewtonDILPipe's byte methods and transfer callbacks through the host: events first, then the
// library pipe, fill bytes, argument checks and the tracePipeIO lines.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

// Drives the pipe's byte methods as host code would and checks three things: the Error left
// behind, the calls that reached the fake library, and what the events were given. Each test
// describes its events in an EventPipe, has MakePipe build a class and an opened pipe from it,
// scripts library answers if needed, and then transfers through Run or a direct call. Opening
// happens inside MakePipe, which clears the call log afterwards, so call counts cover just the
// transfers. The trace tests also compare the debug texts written after a mark.
static_assert(sizeof(void*) == 4);

namespace varnel_testing {
namespace {

using fake_dil::Any;
using fake_dil::Bytes;
using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;
using fake_dil::NotNull;

// These repeat the declarations in the class's method table character for character, since the
// tests name a method to the host by its full declaration.
constexpr char kIdle[] = "Idle()";
constexpr char kSetTimeout[] = "SetTimeout(seconds as Integer)";
constexpr char kBytesAvailable[] = "BytesAvailable() as Integer";
constexpr char kReadBytes[] = "ReadBytes(data as MemoryBlock, byteCount as Integer)";
constexpr char kWriteBytes[] = "WriteBytes(data as MemoryBlock, byteCount as Integer)";
constexpr char kFlushOutput[] = "FlushOutput()";

enum class Transfer { kRead, kWrite, kAvailable, kFlush };

// The name under which the fake library scripts and counts the call that carries this transfer
// when a library pipe exists.
const char* LibraryCall(Transfer t) {
  switch (t) {
    case Transfer::kRead: return "CD_Read";
    case Transfer::kWrite: return "CD_Write";
    case Transfer::kAvailable: return "CD_BytesAvailable";
    case Transfer::kFlush: return "CD_FlushOutput";
  }
  return "";
}

// Used for the trace text of a failing case; the handlers in MakePipe spell out the event names
// themselves.
const char* EventName(Transfer t) {
  switch (t) {
    case Transfer::kRead: return "ReadBytes";
    case Transfer::kWrite: return "WriteBytes";
    case Transfer::kAvailable: return "BytesAvailable";
    case Transfer::kFlush: return "Flush";
  }
  return "";
}

// A pipe class whose implemented events yield `results` (an event absent from it is not implemented)
// and record what they were given.
struct EventPipe {
  // Having a value decides whether MakePipe implements the event at all; the value itself is what
  // the event returns. An event returning 0 and a missing event are thus different cases.
  std::optional<int32_t> read, write, available, flush;
  int32_t available_count = 0;  // what the BytesAvailable event stores
  std::string read_fill;        // what the ReadBytes event puts into the block
  // One entry per event call, so a transfer followed by its fill shows up as two counts, such as 5
  // and then 3.
  std::vector<int32_t> read_counts, write_counts;
  std::vector<std::string> written;
  // Stays -1 until a read or write event has run, which keeps "no event" apart from "no live
  // blocks".
  int blocks_during_event = -1;
  // Shared by all four events; a test that needs to know which one ran implements just that one or
  // looks at the recorded counts.
  int calls = 0;
};

// Builds pipes with chosen events, with or without a library pipe behind them, and runs single
// transfers on them.
class PipeIoTest : public VarnelTest {
 protected:
  // A new pipe of a class implementing the events that `events` gives results for.
  host::Ref MakePipe(EventPipe& events, bool library_pipe) {
    // The counter gives every pipe its own class name, because a test may need several classes
    // with different sets of events.
    std::string name = "EventPipe" + std::to_string(++classes_);
    host::ClassBuilder builder = host().defineClass(name, "NewtonDILPipe");
    if (events.read) {
      // The handlers keep a reference to the caller's EventPipe, so it must outlive the pipe. The
      // tests declare it before the pipe, and it is therefore destroyed after it.
      builder.on("ReadBytes", [this, &events](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        ++events.calls;
        events.read_counts.push_back(count);
        events.blocks_during_event = host().live().memory_blocks;
        // Never copies more than was asked for: with "abcdefgh" and a count of 3 the block gets
        // "abc". An empty read_fill leaves the block as it was.
        std::string fill = events.read_fill.substr(0, static_cast<size_t>(count));
        if (!fill.empty()) std::memcpy(data.address(), fill.data(), fill.size());
        return *events.read;
      });
    }
    if (events.write) {
      builder.on("WriteBytes", [this, &events](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        ++events.calls;
        events.write_counts.push_back(count);
        events.blocks_during_event = host().live().memory_blocks;
        auto bytes = data.bytes(static_cast<size_t>(count));
        // The bytes are copied out during the event, because the lent block is released once the
        // event returns. Building the string from a pointer and a size keeps zero bytes.
        events.written.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return *events.write;
      });
    }
    if (events.available) {
      builder.on("BytesAvailable", [&events](host::Borrowed, int32_t* count) -> int32_t {
        ++events.calls;
        *count = events.available_count;
        return *events.available;
      });
    }
    if (events.flush) {
      builder.on("Flush", [&events](host::Borrowed) -> int32_t {
        ++events.calls;
        return *events.flush;
      });
    }
    // The instance must be made after the handlers are added: the pipe's constructor looks up each
    // event implementation once and keeps it.
    host::Ref pipe = host().make(name);
    if (library_pipe) {
      // The fake stores kLibraryPipe as the new handle, so later checks can tell that a library
      // call was made on this very pipe.
      fake_dil::On("CD_CreateTCP").Writes(kLibraryPipe);
      EXPECT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
    } else {
      // A custom pipe is open but has no library pipe, so its events alone can carry a transfer.
      EXPECT_TRUE(host().call<bool>(pipe, kOpenCustom));
    }
    // Drops the calls made while constructing and opening the pipe; otherwise they would appear in
    // the tests' counts.
    fake_dil::ClearLog();
    return pipe;
  }

  // Runs one transfer of 8 bytes (or a flush, or a bytes-available call); gives Error.
  int32_t Run(const host::Ref& pipe, Transfer t, int32_t* available = nullptr) {
    // Eight is a multiple of 4, so no fill follows and each run makes one pass through a transfer
    // callback. Tests that need fill call the methods directly.
    switch (t) {
      case Transfer::kRead: {
        host::Ref block = host().newMemoryBlock(8);
        host().call(pipe, kReadBytes, block, 8);
        // Copied here because the block belongs to this scope, while the test looks at the bytes
        // after Run has returned.
        last_block_ = std::string(reinterpret_cast<const char*>(block->address()), 8);
        break;
      }
      case Transfer::kWrite: {
        host::Ref block = host().newMemoryBlock(std::vector<uint8_t>{'n', 'e', 'w', 't', 'd', 'o', 'c', 'k'});
        host().call(pipe, kWriteBytes, block, 8);
        break;
      }
      case Transfer::kAvailable: {
        int32_t count = host().call<int32_t>(pipe, kBytesAvailable);
        if (available) *available = count;
        break;
      }
      case Transfer::kFlush:
        host().call(pipe, kFlushOutput);
        break;
    }
    // The byte methods report failure through Error alone, so it is read right after the call,
    // before another operation replaces it.
    return host().get<int32_t>(pipe, "Error");
  }

  // Only the last of the three switches changes; the other two stay off so that they add nothing
  // to the debug texts being compared.
  void Trace(bool on) { host().callGlobal(kDebug, false, false, on); }

  int classes_ = 0;
  std::string last_block_;
};

// Every callback over every combination of event outcome and library pipe: an event yielding 1
// replaces the library call; any other value is dropped for the library's result when there is a
// library pipe and is the result when there is none; no event and no library pipe gives -28.
TEST_F(PipeIoTest, EventFirstThenLibraryPipe) {
  struct Case {
    std::optional<int32_t> event;  // nullopt: not implemented
    bool library_pipe;
    bool library_called;
    int32_t error;
  };
  // Differs from every event result in the table and from -28, so the value in Error shows which
  // source it came from.
  constexpr int32_t kLibraryResult = -98301;
  // For example, {0, true, true} has the event return 0, which is not 1, so the library is called
  // as well and its -98301 ends up in Error. With {1, true, false} the event has done the work:
  // there is no library call and Error is 0. The row with 2 shows that 1 alone is turned into 0;
  // other values come through unchanged.
  const Case cases[] = {
      {std::nullopt, false, false, -28},         {std::nullopt, true, true, kLibraryResult},
      {1, false, false, 0},                      {1, true, false, 0},
      {0, false, false, 0},                      {0, true, true, kLibraryResult},
      {-7, false, false, -7},                    {-7, true, true, kLibraryResult},
      {2, false, false, 2},
  };
  for (Transfer t : {Transfer::kRead, Transfer::kWrite, Transfer::kAvailable, Transfer::kFlush}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(EventName(t)) + " event " + (c.event ? std::to_string(*c.event) : "none") +
                   (c.library_pipe ? " with" : " without") + " library pipe");
      EventPipe events;
      // Points at the one result this case sets. The other three stay empty, so the class
      // implements at most the event under test.
      std::optional<int32_t>* slot = t == Transfer::kRead      ? &events.read
                                     : t == Transfer::kWrite   ? &events.write
                                     : t == Transfer::kAvailable ? &events.available
                                                               : &events.flush;
      *slot = c.event;
      // The result must be in its slot before this call, since MakePipe decides here which events
      // the class gets.
      host::Ref pipe = MakePipe(events, c.library_pipe);
      if (c.library_called) fake_dil::On(LibraryCall(t)).Returns(kLibraryResult);
      EXPECT_EQ(Run(pipe, t), c.error);
      // An implemented event is raised exactly once, even when the library's result is the one
      // that counts in the end.
      EXPECT_EQ(events.calls, c.event ? 1 : 0);
      EXPECT_EQ(fake_dil::Count(LibraryCall(t)), c.library_called ? 1 : 0);
    }
  }
}

TEST_F(PipeIoTest, LibraryTransfersGetThePipeBufferAndCount) {
  EventPipe none;
  host::Ref pipe = MakePipe(none, true);
  // The fake writes through the pointer it is handed; finding "dockdata" in last_block_ then shows
  // that the bytes arrive in the caller's block.
  fake_dil::On("CD_Read").Does([](fake_dil::Invocation& call) {
    call.WriteBytes("dockdata");
    call.Return(0);
  });
  // Stores a count without scripting a result; the Error of 0 expected below relies on the fake's
  // default result.
  fake_dil::On("CD_BytesAvailable").Writes(12);
  int32_t available = 0;
  EXPECT_EQ(Run(pipe, Transfer::kRead), 0);
  EXPECT_EQ(last_block_, "dockdata");
  EXPECT_EQ(Run(pipe, Transfer::kWrite), 0);
  EXPECT_EQ(Run(pipe, Transfer::kAvailable, &available), 0);
  EXPECT_EQ(available, 12);
  EXPECT_EQ(Run(pipe, Transfer::kFlush), 0);
  EXPECT_TRUE(CalledOnceWith("CD_Read", {kLibraryPipe, NotNull(), 8}));
  EXPECT_TRUE(CalledOnceWith("CD_Write", {kLibraryPipe, Bytes("newtdock"), 8}));
  EXPECT_TRUE(CalledOnceWith("CD_BytesAvailable", {kLibraryPipe, NotNull()}));
  EXPECT_TRUE(CalledOnceWith("CD_FlushOutput", {kLibraryPipe}));
}

TEST_F(PipeIoTest, EventsSeeTheBytesAndBlocksAreReleasedAfterEachEvent) {
  EventPipe events;
  // Without a library pipe an event result of 0 stands as it is, so these transfers succeed
  // through the events alone.
  events.read = 0;
  events.write = 0;
  events.available = 0;
  events.available_count = 5;
  events.read_fill = "abcdefgh";
  host::Ref pipe = MakePipe(events, false);
  // Taken as a baseline before any transfer, because only the change in live blocks matters.
  int blocks = host().live().memory_blocks;
  // Three rounds raise six events. A lent block left behind each time would put the final count
  // six above the baseline.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(pipe, Transfer::kRead), 0);
    EXPECT_EQ(Run(pipe, Transfer::kWrite), 0);
  }
  EXPECT_EQ(last_block_, "abcdefgh");
  EXPECT_EQ(events.written, std::vector<std::string>(3, "newtdock"));
  EXPECT_EQ(events.blocks_during_event, blocks + 2);  // our block and the one lent to the event
  EXPECT_EQ(host().live().memory_blocks, blocks);
  int32_t available = 0;
  EXPECT_EQ(Run(pipe, Transfer::kAvailable, &available), 0);
  // The count the event stored is returned although its result was 0, as no library call follows
  // to replace it.
  EXPECT_EQ(available, 5);
}

TEST_F(PipeIoTest, BytesAvailableEventThatYieldsOneKeepsItsCount) {
  EventPipe events;
  // With a library pipe present, 1 is the result that keeps the library from being asked, so the
  // event's 9 reaches the caller.
  events.available = 1;
  events.available_count = 9;
  host::Ref pipe = MakePipe(events, true);
  int32_t available = 0;
  EXPECT_EQ(Run(pipe, Transfer::kAvailable, &available), 0);
  EXPECT_EQ(available, 9);
  EXPECT_TRUE(NotCalled("CD_BytesAvailable"));
}

TEST_F(PipeIoTest, NoBlockForAnEventIsAnAllocationFailure) {
  EventPipe events;
  events.read = 0;
  host::Ref custom = MakePipe(events, false);
  // Makes the next attempt to wrap the transfer's bytes in a block fail. The event cannot be
  // raised without its block, and with no library pipe to turn to, the failure becomes the result.
  host().failOnCall("PtrToMemoryBlock", 1);
  EXPECT_EQ(Run(custom, Transfer::kRead), -108);
  EXPECT_EQ(events.calls, 0);

  EventPipe on_tcp;
  // Had this event run, its 1 would have replaced the library call. The single CD_Write below
  // therefore confirms that the event was skipped and the transfer went on to the library.
  on_tcp.write = 1;
  host::Ref tcp = MakePipe(on_tcp, true);
  host().failOnCall("PtrToMemoryBlock", 1);
  EXPECT_EQ(Run(tcp, Transfer::kWrite), 0);  // the library pipe carries it
  EXPECT_EQ(on_tcp.calls, 0);
  EXPECT_EQ(fake_dil::Count("CD_Write"), 1);
}

// Transfers whose count is not a multiple of 4 are followed by fill bytes up to the next one.
TEST_F(PipeIoTest, FillBytesKeepTheStreamAligned) {
  struct Case {
    int32_t count;
    int32_t fill;  // 0: none
  };
  // 5 % 4 is 1, so 4 - 1 = 3 fill bytes follow; 8 and 0 are already aligned and get none. A count
  // of 0 is still passed on once as a transfer of its own.
  const Case cases[] = {{5, 3}, {6, 2}, {7, 1}, {8, 0}, {0, 0}, {1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EventPipe events;
    events.read = 0;
    events.write = 0;
    host::Ref custom = MakePipe(events, false);
    // Eight bytes are enough for every count in the table, so none of these calls is refused for
    // its size.
    host::Ref block = host().newMemoryBlock(8);
    std::memcpy(block->address(), "abcdefgh", 8);
    // read_fill is empty, so this read leaves "abcdefgh" in the block for the writes that follow.
    host().call(custom, kReadBytes, block, c.count);
    host().call(custom, kWriteBytes, block, c.count);
    // The transfer itself comes first and the fill second, as two separate calls: a count of 6 is
    // seen as {6, 2}, not as a single 8.
    std::vector<int32_t> expected = {c.count};
    if (c.fill) expected.push_back(c.fill);
    EXPECT_EQ(events.read_counts, expected);
    EXPECT_EQ(events.write_counts, expected);
    ASSERT_EQ(events.written.size(), expected.size());
    if (c.fill) {
      // The expected text is built from a length and a character, since a plain literal would end
      // at its first zero byte.
      EXPECT_EQ(events.written[1], std::string(static_cast<size_t>(c.fill), '\0'));
    }

    EventPipe none;
    host::Ref tcp = MakePipe(none, true);
    host().call(tcp, kWriteBytes, block, c.count);
    host().call(tcp, kReadBytes, block, c.count);
    EXPECT_EQ(fake_dil::Count("CD_Read"), c.fill ? 2 : 1);
    if (c.fill) {
      EXPECT_TRUE(fake_dil::CalledWith("CD_Read", {kLibraryPipe, NotNull(), c.fill}));
      EXPECT_TRUE(fake_dil::CalledWith("CD_Write", {kLibraryPipe, Bytes(std::string(static_cast<size_t>(c.fill), '\0')), c.fill}));
    }
    // With a count of 0 there are no bytes to compare, so the content check is left out.
    if (c.count > 0) {
      EXPECT_TRUE(fake_dil::CalledWith("CD_Write", {kLibraryPipe, Bytes(std::string("abcdefgh", static_cast<size_t>(c.count))), c.count}));
    }
  }
}

TEST_F(PipeIoTest, WriteEventThatChangesItsBlockLeavesLaterFillsZero) {  // the fill bytes were read-only
  std::vector<std::string> written;
  // Defined by hand rather than through MakePipe, because this event has to change the bytes it is
  // lent.
  host().defineClass("Scrambler", "NewtonDILPipe")
      .on("WriteBytes", [&](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        auto bytes = data.bytes(static_cast<size_t>(count));
        written.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The lent block covers the memory being sent, so this changes the caller's block during
        // the transfer and the fill array during the fill.
        for (uint8_t& b : bytes) b = 0xFF;
        return 0;
      });
  host::Ref pipe = host().make("Scrambler");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  host::Ref block = host().newMemoryBlock(8);
  host().call(pipe, kWriteBytes, block, 6);
  host().call(pipe, kWriteBytes, block, 7);
  // The first write sends six zeros and a fill of two. The event has by then set the caller's
  // first six bytes to 0xFF, so the second write sends those and one untouched zero. Its fill of
  // one is zero again, because each PipeWriteBytes call builds a new zero array.
  EXPECT_EQ(written, (std::vector<std::string>{std::string(6, '\0'), std::string(2, '\0'), std::string(6, '\xFF') + '\0',
                                               std::string(1, '\0')}));
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
}

TEST_F(PipeIoTest, FillIsSkippedAfterAFailureAndItsOwnFailureIsNotRecorded) {
  EventPipe none;
  host::Ref pipe = MakePipe(none, true);
  host::Ref block = host().newMemoryBlock(8);
  // Scripted results are used up in order: the first answers the 5-byte read, the second the
  // 3-byte fill after it. Error keeps the 0 of the read itself.
  fake_dil::On("CD_Read").Returns(0);
  fake_dil::On("CD_Read").Returns(-98301);  // the fill
  host().call(pipe, kReadBytes, block, 5);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  EXPECT_EQ(fake_dil::Count("CD_Read"), 2);

  fake_dil::ClearLog();
  // Here the transfer itself fails, so the 2 fill bytes due after 6 are never sent and just one
  // CD_Write is counted.
  fake_dil::On("CD_Write").Returns(-98302);
  host().call(pipe, kWriteBytes, block, 6);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -98302);
  EXPECT_EQ(fake_dil::Count("CD_Write"), 1);
}

TEST_F(PipeIoTest, BadBlocksAndCountsAreRefusedWithoutTransfer) {
  EventPipe events;
  events.read = 0;
  events.write = 0;
  // Both the events and a library pipe are present, so a transfer that got past the checks would
  // be noticed by either route.
  host::Ref pipe = MakePipe(events, true);
  host::Ref eight = host().newMemoryBlock(8);
  host::Ref empty = host().newMemoryBlock(0);  // size 0 and address 0
  struct Case {
    const char* name;
    const host::Ref* block;  // null: nil
    int32_t count;
  };
  const Case cases[] = {
      {"nil block", nullptr, 4},
      {"negative count", &eight, -1},
      {"count beyond the size", &eight, 9},
      {"no bytes for a count above 0", &empty, 4},
  };
  // Both methods share the same argument check, so each must refuse every case in the same way.
  for (const char* declaration : {kReadBytes, kWriteBytes}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(declaration) + ": " + c.name);
      // Without this reset, the -50 of one case would still be in Error and could hide a missing
      // check in the next.
      host().call(pipe, kIdle);  // Error 0
      if (c.block) {
        host().call(pipe, declaration, *c.block, c.count);
      } else {
        host().call(pipe, declaration, host::nil, c.count);
      }
      EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -50);
    }
  }
  // Checked once after the loops, covering all eight refused calls.
  EXPECT_EQ(events.calls, 0);
  EXPECT_TRUE(NotCalled("CD_Read"));
  EXPECT_TRUE(NotCalled("CD_Write"));
}

TEST_F(PipeIoTest, BlockOverForeignBytesIsNotComparedWithTheCount) {
  EventPipe none;
  host::Ref pipe = MakePipe(none, true);
  uint8_t bytes[16] = {};
  // The size of such a block reads 0, which here means unknown. A count of 16 is accepted on the
  // caller's word, where a block with a known smaller size would be refused.
  host::Ref foreign = host().memoryBlockOver(bytes);
  fake_dil::On("CD_Read").Does([](fake_dil::Invocation& call) {
    call.WriteBytes("0123456789abcdef");
    call.Return(0);
  });
  host().call(pipe, kReadBytes, foreign, 16);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), "0123456789abcdef");

  // This block also reads size 0 and has a null address. It passes because the address matters
  // only for counts above 0.
  host::Ref empty = host().newMemoryBlock(0);
  host().call(pipe, kWriteBytes, empty, 0);  // nothing to move: allowed
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
}

TEST_F(PipeIoTest, CustomPipeWithoutEvents) {
  host::Ref pipe = host().make("NewtonDILPipe");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  // Leaves the log empty so that the last check can state that no CD_ call was made for a pipe
  // without a library handle.
  fake_dil::ClearLog();
  // The method starts from a count of 0 and returns it even on failure, so host code has to look
  // at Error to tell "none" from "cannot say".
  EXPECT_EQ(host().call<int32_t>(pipe, kBytesAvailable), 0);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -28);
  host().call(pipe, kFlushOutput);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -28);
  host().call(pipe, kIdle);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  // Puts -28 back into Error, so the 0 read after SetTimeout must have been recorded by SetTimeout
  // and is not left over from Idle.
  host().call(pipe, kFlushOutput);
  host().call(pipe, kSetTimeout, 30);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), 0);
  EXPECT_TRUE(fake_dil::Names("CD_").empty());
}

TEST_F(PipeIoTest, IdleAndSetTimeoutGoToTheLibraryPipe) {
  host::Ref pipe = host().make("NewtonDILPipe");
  fake_dil::On("CD_CreateTCP").Writes(kLibraryPipe);
  ASSERT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
  // The two calls are given different failure codes, so the second check cannot pass on the first
  // call's Error.
  fake_dil::On("CD_Idle").Returns(-98302);
  host().call(pipe, kIdle);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -98302);
  fake_dil::On("CD_SetTimeout").Returns(-50);
  host().call(pipe, kSetTimeout, 30);
  EXPECT_EQ(host().get<int32_t>(pipe, "Error"), -50);
  EXPECT_TRUE(CalledOnceWith("CD_Idle", {kLibraryPipe}));
  EXPECT_TRUE(CalledOnceWith("CD_SetTimeout", {kLibraryPipe, 30}));
}

// A flush travels through the write callback with a null buffer and a count of -1. These cases
// make sure that it is not handed to a WriteBytes event as if it were data.
TEST_F(PipeIoTest, WriteEventWithoutFlushEvent) {
  EventPipe tcp_events;
  tcp_events.write = 0;
  host::Ref tcp = MakePipe(tcp_events, true);
  EXPECT_EQ(Run(tcp, Transfer::kFlush), 0);
  EXPECT_TRUE(CalledOnceWith("CD_FlushOutput", {kLibraryPipe}));

  EventPipe custom_events;
  custom_events.write = 0;
  host::Ref custom = MakePipe(custom_events, false);
  // With neither a Flush event nor a library pipe nothing can carry the flush, and the implemented
  // write event does not stand in for it.
  EXPECT_EQ(Run(custom, Transfer::kFlush), -28);
  EXPECT_EQ(custom_events.calls, 0);
}

// The trace lines of each callback, byte for byte, and nothing with the switch off.
TEST_F(PipeIoTest, TraceLines) {
  // The marker bytes are given as hex escapes, so the comparison does not depend on this source
  // file's encoding.
  const std::string read_error = " \xA5\xA5\xA5 Read error: -98301!\n";
  const std::string write_error = " \xA5\xA5\xA5 Write error: -98301!\n";
  struct Case {
    const char* name;
    Transfer transfer;
    int32_t library_result;
    int32_t available;  // what CD_BytesAvailable stores
    std::vector<std::string> texts;
  };
  // The rows also fix when each line appears. "pipe write: " comes before the outcome is known, so
  // a failed write gives two texts, while a failed read gives its error line alone. A failed flush
  // uses the write error text, as it shares the write callback. The available line needs a
  // successful call and a count other than 0.
  const std::vector<Case> cases = {
      {"read", Transfer::kRead, 0, 0, {"pipe read: "}},
      {"read error", Transfer::kRead, -98301, 0, {read_error}},
      {"write", Transfer::kWrite, 0, 0, {"pipe write: "}},
      {"write error", Transfer::kWrite, -98301, 0, {"pipe write: ", write_error}},
      {"flush", Transfer::kFlush, 0, 0, {"pipe flush. (-1)\n"}},
      {"flush error", Transfer::kFlush, -98301, 0, {"pipe flush. (-1)\n", write_error}},
      {"available", Transfer::kAvailable, 0, 7, {"pipe avail: 7\n"}},
      {"available with none", Transfer::kAvailable, 0, 0, {}},
      {"available error", Transfer::kAvailable, -98301, 0, {}},
  };
  EventPipe none;
  host::Ref pipe = MakePipe(none, true);
  // The same pipe runs every case with the trace on and then off; the results must agree, and only
  // the texts may differ.
  for (bool on : {true, false}) {
    Trace(on);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (on ? "" : " (off)"));
      if (c.transfer == Transfer::kAvailable) {
        // This call delivers two things, a stored count and a result, so both are scripted,
        // whereas the other transfers need a result alone.
        fake_dil::On("CD_BytesAvailable").Writes(c.available).Returns(c.library_result);
      } else {
        fake_dil::On(LibraryCall(c.transfer)).Returns(c.library_result);
      }
      // Set just before the transfer, so that texts from earlier cases are not compared.
      host::DebugMark mark = host().debugMark();
      EXPECT_EQ(Run(pipe, c.transfer), c.library_result);
      EXPECT_EQ(host().debugTextsSince(mark), on ? c.texts : std::vector<std::string>{});
    }
  }
}

TEST_F(PipeIoTest, TraceOfATransferWithFill) {
  EventPipe none;
  host::Ref pipe = MakePipe(none, true);
  Trace(true);
  host::Ref block = host().newMemoryBlock(8);
  host::DebugMark mark = host().debugMark();
  // Six bytes and then two of fill, each passing through the write callback, give two write lines.
  // The read of 5 with its 3 fill bytes does the same on the other side.
  host().call(pipe, kWriteBytes, block, 6);
  host().call(pipe, kReadBytes, block, 5);
  EXPECT_EQ(host().debugTextsSince(mark),
            (std::vector<std::string>{"pipe write: ", "pipe write: ", "pipe read: ", "pipe read: "}));
}

TEST_F(PipeIoTest, TraceOfEventResultsWithoutLibraryPipe) {
  EventPipe events;
  // Any event result other than 0 or 1 is an error when no library pipe can take over, so this 5
  // is traced and recorded as one.
  events.read = 5;
  // The 1 is turned into 0 before the outcome is traced, which is why the write leaves its normal
  // line and no error line.
  events.write = 1;
  host::Ref pipe = MakePipe(events, false);
  Trace(true);
  host::DebugMark mark = host().debugMark();
  EXPECT_EQ(Run(pipe, Transfer::kRead), 5);
  EXPECT_EQ(Run(pipe, Transfer::kWrite), 0);
  // No Flush event is implemented, so the flush fails with -28 and is reported in the wording of a
  // write error.
  EXPECT_EQ(Run(pipe, Transfer::kFlush), -28);
  EXPECT_EQ(host().debugTextsSince(mark),
            (std::vector<std::string>{" \xA5\xA5\xA5 Read error: 5!\n", "pipe write: ", "pipe flush. (-1)\n",
                                      " \xA5\xA5\xA5 Write error: -28!\n"}));
}

}  // namespace
}  // namespace varnel_testing
