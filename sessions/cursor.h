// NewtonDILCursor: walks the entries that a soup query found, one library cursor per instance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_dil_cursor_class;

// 12 bytes. Unopened after construction (both fields 0), open after QuerySoup (both set), closed
// after Close (both 0 again).
struct CursorData {
  DILCursor library_cursor;  // made by PD_Query, or 0
  HostObject session;        // the NewtonDILSession it belongs to, one lock held; or nil
  uint32_t reserved;         // 0 once opened; not read
};
static_assert(sizeof(CursorData) == 12);
static_assert(offsetof(CursorData, library_cursor) == 0);
static_assert(offsetof(CursorData, session) == 4);
static_assert(offsetof(CursorData, reserved) == 8);

inline CursorData* CursorOf(HostObject cursor) {
  return InstanceData<CursorData>(cursor, newton_dil_cursor_class);
}

// Binds a new cursor instance to a library cursor of `session` and locks the session.
void CursorOpen(HostObject cursor, DILCursor library_cursor, HostObject session);

}  // namespace varnel
