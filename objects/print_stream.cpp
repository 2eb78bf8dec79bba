// NewtonDILObject's Print, PrintToMem and Flatten, and the two printing callbacks.
#include <cstdint>
#include <cstring>

#include "core/host_interface.h"
#include "dil2.h"
#include "objects/handlers.h"
#include "objects/object.h"
#include "objects/object_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

constexpr char kLineEnd[] = "\n";

// What PrintToMem keeps for one call: the block's bytes and how much has been printed so far.
struct PrintContext {
  char* buffer;
  int32_t size;
  int32_t count;
};

// User data: the address of a word holding the NewtonDILStringOutputHandler.
int32_t DIL2_CALL HandlerPrintBridge(const char* text, int32_t, void* user) {
  HostObject handler = *static_cast<HostObject*>(user);
  HostFunction event = StringOutputHandlerOf(handler)->write_event;
  if (!event || !text) return 0;
  StringLock chunk = StringLock::Adopt(BuildString(text, static_cast<int32_t>(std::strlen(text))));
  if (!chunk.get()) return 0;  // the host could not make the string: the piece is dropped
  reinterpret_cast<StringWriteEvent>(event)(handler, chunk.get());
  return 0;
}

// User data: the PrintContext. Copies what still fits into the block; counts everything.
int32_t DIL2_CALL MemoryPrintBridge(const char* text, int32_t, void* user) {
  PrintContext& context = *static_cast<PrintContext*>(user);
  if (!text) return 0;
  const size_t length = std::strlen(text);
  const int32_t before = context.count;
  const int64_t after = int64_t{before} + static_cast<int64_t>(length);
  context.count = after > INT32_MAX ? INT32_MAX : static_cast<int32_t>(after);
  if (before < context.size) {
    const int32_t end = context.count < context.size ? context.count : context.size;
    std::memcpy(context.buffer + before, text, static_cast<size_t>(end - before));
  }
  return 0;
}

// A print that finished records nothing; one the library could not finish (out of memory, the
// object changed while it printed) records the library's code, so the cut text is not taken for
// the whole of it.
void RecordPrintFailure(const ObjectData& object, int32_t code) {
  if (code != 0) ObjectRecord(object, code);
}

}  // namespace

int32_t HOST_CALL ObjectPrintToMem(HostObject self, MemoryBlock buffer) {
  const ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return 0;
  PrintContext context{nullptr, 0, 0};
  if (buffer) {  // a nil block takes nothing; the printed length is still counted
    context.buffer = static_cast<char*>(MemoryBlockGetPtr(buffer));
    context.size = context.buffer ? MemoryBlockGetSize(buffer) : 0;
  }
  RecordPrintFailure(object, FD_PrintObject(ObjectRef(object), kLineEnd, &MemoryPrintBridge, &context));
  return context.count;
}

void HOST_CALL ObjectPrint(HostObject self, HostObject print_handler) {
  const ObjectData& object = *ObjectOf(self);
  if (!object.has_value || !print_handler) return;
  HostLock hold = HostLock::Take(print_handler);  // the handler stays alive for the whole print
  HostObject handler = print_handler;
  RecordPrintFailure(object, FD_PrintObject(ObjectRef(object), kLineEnd, &HandlerPrintBridge, &handler));
}

HostBoolean HOST_CALL ObjectFlatten(HostObject self, HostObject writer) {
  const ObjectData& object = *ObjectOf(self);
  int32_t code = kDILErrParam;
  if (writer && object.has_value) code = FD_Flatten(ObjectRef(object), &WriterBridge, writer);
  return ObjectRecord(object, code) ? 1 : 0;
}

}  // namespace varnel
