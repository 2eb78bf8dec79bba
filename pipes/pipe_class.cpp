// NewtonDILPipe's class record and tables, its constructor and its destructor.
#include <cstddef>

#include "core/host_interface.h"
#include "core/plugin_state.h"
#include "pipes/pipe.h"
#include "pipes/pipe_methods.h"

// Describes the pipe class to the host and manages the life of each instance's PipeData. The class
// record ties together the property, method and event tables with the constructor and destructor.
// Properties map straight onto PipeData fields by offset, while methods lead to functions defined
// elsewhere. The constructor looks up the event implementations and starts the library; the
// destructor closes the pipe.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// CD_Handle is the one entry with a second DirectAccess(), which makes it writable; the other
// properties have a null there and are read-only to host code.
PropertyRecord pipe_properties[] = {
    {nullptr, "Error", "Integer", 0, DirectAccess(), nullptr, offsetof(PipeData, error), {}},
    {nullptr, "IsOpen", "Boolean", 0, DirectAccess(), nullptr, offsetof(PipeData, is_open), {}},
    {nullptr, "ConnectionType", "Integer", 0, DirectAccess(), nullptr, offsetof(PipeData, connection_type), {}},
    {nullptr, "ConnectionName", "String", 0, DirectAccess(), nullptr, offsetof(PipeData, connection_name), {}},
    {nullptr, "CD_Handle", "Integer", 0, DirectAccess(), DirectAccess(), offsetof(PipeData, library_pipe), {}},
};

MethodRecord pipe_methods[] = {
    {HostFn(&PipeOpenADSP), 0, "OpenADSP(name as String, type as String) as Boolean"},
    {HostFn(&PipeOpenSerial), 0, "OpenSerial(portNum as Integer, baud as Integer) as Boolean"},
    {HostFn(&PipeOpenTCP), 0, "OpenTCP(portNum as Integer) as Boolean"},
    {HostFn(&PipeOpenCTB), 0, "OpenCTB(toolName as String, config as String) as Boolean"},
    {HostFn(&PipeOpenCustom), 0, "OpenCustom() as Boolean"},
    {HostFn(&PipeListen), 0, "Listen() as Boolean"},
    {HostFn(&PipeConnectionRequest), 0, "ConnectionRequest() as Boolean"},
    {HostFn(&PipeNewSessionWithHandler), 0, "NewSession(errorHandler as NewtonDILErrorHandler) as NewtonDILSession"},
    {HostFn(&PipeNewSession), 0, "NewSession() as NewtonDILSession"},
    {HostFn(&PipeIdle), 0, "Idle()"},
    {HostFn(&PipeSetTimeout), 0, "SetTimeout(seconds as Integer)"},
    {HostFn(&PipeBytesAvailable), 0, "BytesAvailable() as Integer"},
    {HostFn(&PipeReadBytes), 0, "ReadBytes(data as MemoryBlock, byteCount as Integer)"},
    {HostFn(&PipeWriteBytes), 0, "WriteBytes(data as MemoryBlock, byteCount as Integer)"},
    {HostFn(&PipeFlushOutput), 0, "FlushOutput()"},
    {HostFn(&PipeClose), 0, "Close()"},
};

// In this order; the constructor stores their implementations in the same order.
EventRecord pipe_events[] = {
    {"BytesAvailable(ByRef byteCount as Integer) as Integer", 0},
    {"ReadBytes(data as MemoryBlock, byteCount as Integer) as Integer", 0},
    {"WriteBytes(data as MemoryBlock, byteCount as Integer) as Integer", 0},
    {"Flush() as Integer", 0},
};

// Leaves the pipe closed, with no library handle and no name, and records the library's startup
// result in Error. A failed startup therefore shows in Error at once, while the instance itself
// still exists.
void HOST_CALL PipeConstructor(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  pipe.self = self;
  pipe.is_open = 0;
  pipe.connection_type = kConnectionNone;
  pipe.listening = 0;
  pipe.library_pipe = 0;
  // The indexes follow the order of pipe_events, so moving a row there without changing these
  // lines would connect an event to the wrong field.
  pipe.bytes_available_event = GetEventInstance(self, pipe_events[0].id);
  pipe.read_bytes_event = GetEventInstance(self, pipe_events[1].id);
  pipe.write_bytes_event = GetEventInstance(self, pipe_events[2].id);
  pipe.flush_event = GetEventInstance(self, pipe_events[3].id);
  pipe.error = LibraryStartup();
  pipe.connection_name = nullptr;
}

// PipeClose also serves as the Close() method, so it runs here even on pipes that were never
// opened or are already closed.
void HOST_CALL PipeDestructor(HostObject self) { PipeClose(self); }

}  // namespace

// sizeof(PipeData) is the instance data size given to the host, and PipeOf finds that data again
// through this same record.
ClassRecord newton_dil_pipe_class = {
    kPluginVersion,
    "NewtonDILPipe",
    nullptr,
    sizeof(PipeData),
    0,
    HostFn(&PipeConstructor),
    HostFn(&PipeDestructor),
    pipe_properties,
    TableSize(pipe_properties),
    pipe_methods,
    TableSize(pipe_methods),
    pipe_events,
    TableSize(pipe_events),
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
