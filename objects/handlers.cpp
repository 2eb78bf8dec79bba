// The two handler classes, their constructors, and the streaming callbacks that raise their events.
#include "objects/handlers.h"

#include "core/host_interface.h"
#include "dil2.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

EventRecord string_output_handler_events[] = {
    {"Write(chunk as String) as Integer", 0},
};

// In this order; the constructor stores their implementations in the same order.
EventRecord binary_io_handler_events[] = {
    {"Read(data as MemoryBlock, byteCount as Integer) as Integer", 0},
    {"Write(data as MemoryBlock, byteCount as Integer) as Integer", 0},
};

void HOST_CALL StringOutputHandlerConstructor(HostObject self) {
  StringOutputHandlerOf(self)->write_event = GetEventInstance(self, string_output_handler_events[0].id);
}

void HOST_CALL BinaryIOHandlerConstructor(HostObject self) {
  BinaryIOHandlerData& data = *BinaryIOHandlerOf(self);
  data.read_event = GetEventInstance(self, binary_io_handler_events[0].id);
  data.write_event = GetEventInstance(self, binary_io_handler_events[1].id);
}

// Lends the bytes at `address` to `event` as a MemoryBlock and gives back the event's result.
int32_t Transfer(HostObject handler, HostFunction event, void* address, int32_t count) {
  if (!event) return 0;
  // The block is ours; the event only borrows it, so it goes once the event has returned.
  HostLock block = HostLock::Adopt(PtrToMemoryBlock(address));
  if (!block) return kDILErrMemory;
  return reinterpret_cast<BinaryTransferEvent>(event)(handler, block.get(), count);
}

}  // namespace

int32_t DIL2_CALL ReaderBridge(void* buffer, int32_t count, void* reader) {
  HostObject handler = static_cast<HostObject>(reader);
  if (!handler) return kDILErrParam;
  return Transfer(handler, BinaryIOHandlerOf(handler)->read_event, buffer, count);
}

int32_t DIL2_CALL WriterBridge(const void* bytes, int32_t count, void* writer) {
  HostObject handler = static_cast<HostObject>(writer);
  if (!handler) return kDILErrParam;
  // The event reads the library's bytes through the block; it has no business writing them.
  return Transfer(handler, BinaryIOHandlerOf(handler)->write_event, const_cast<void*>(bytes), count);
}

ClassRecord newton_dil_string_output_handler_class = {
    kPluginVersion,
    "NewtonDILStringOutputHandler",
    nullptr,
    sizeof(StringOutputHandlerData),
    0,
    HostFn(&StringOutputHandlerConstructor),
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    string_output_handler_events,
    TableSize(string_output_handler_events),
    nullptr,
    0,
    nullptr,
    {0, 0},
};

ClassRecord newton_dil_binary_io_handler_class = {
    kPluginVersion,
    "NewtonDILBinaryIOHandler",
    nullptr,
    sizeof(BinaryIOHandlerData),
    0,
    HostFn(&BinaryIOHandlerConstructor),
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    binary_io_handler_events,
    TableSize(binary_io_handler_events),
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
