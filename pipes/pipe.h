// NewtonDILPipe's instance data and what sessions use of a pipe: its library pipe and the start
// of a protocol session whose bytes travel through the pipe's transfer callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_dil_pipe_class;

// ConnectionType values.
enum : int32_t {
  kConnectionNone = 0,
  kConnectionADSP = 1,
  kConnectionSerial = 2,
  kConnectionTCP = 3,
  kConnectionCTB = 4,
  kConnectionCustom = -1,
};

// 40 bytes; the host reads Error, IsOpen, ConnectionType and ConnectionName and reads and writes
// CD_Handle directly at these offsets.
struct PipeData {
  HostObject self;              // the pipe's own host instance, first argument of its events
  DILPipe library_pipe;         // CD_Handle; 0 when none (never opened, closed, or custom)
  int32_t error;                // Error: code of the last operation that records one
  uint8_t listening;            // listening started on the library pipe and last seen in progress
  uint8_t is_open;              // IsOpen
  uint8_t reserved[2];          // not read or written
  int32_t connection_type;      // ConnectionType
  HostString connection_name;   // ConnectionName, one lock held by the pipe; nil when none
  HostFunction bytes_available_event;  // host code's implementations, or null
  HostFunction read_bytes_event;
  HostFunction write_bytes_event;
  HostFunction flush_event;
};
static_assert(sizeof(PipeData) == 40);
static_assert(offsetof(PipeData, self) == 0);
static_assert(offsetof(PipeData, library_pipe) == 4, "the host reads and writes CD_Handle at offset 4");
static_assert(offsetof(PipeData, error) == 8, "the host reads Error at offset 8");
static_assert(offsetof(PipeData, listening) == 12);
static_assert(offsetof(PipeData, is_open) == 13, "the host reads IsOpen at offset 13");
static_assert(offsetof(PipeData, connection_type) == 16, "the host reads ConnectionType at offset 16");
static_assert(offsetof(PipeData, connection_name) == 20, "the host reads ConnectionName at offset 20");
static_assert(offsetof(PipeData, bytes_available_event) == 24);
static_assert(offsetof(PipeData, read_bytes_event) == 28);
static_assert(offsetof(PipeData, write_bytes_event) == 32);
static_assert(offsetof(PipeData, flush_event) == 36);

// The instance data of a NewtonDILPipe instance (or of a subclass's); null for nil.
inline PipeData* PipeOf(HostObject pipe) { return InstanceData<PipeData>(pipe, newton_dil_pipe_class); }

// Runs PD_CreateSession over the pipe's three transfer callbacks, with the pipe's instance data as
// their user data and four zero bytes (an empty text) as the last argument. Returns its result;
// *handle holds the new protocol session when it is 0. The pipe's instance data must outlive the
// protocol session: whoever keeps the session holds a lock on the pipe instance.
int32_t PipeCreateSession(PipeData& pipe, DILSession* handle);

}  // namespace varnel
