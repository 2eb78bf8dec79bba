// NewtonInfo: the device-information record of a session, shown as 18 read-only Integer properties.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_info_class;

// 4 bytes: the library's record, read at every property access and never copied; null in an
// instance that host code made itself, which reads 0 for every property. The library keeps each
// record until it is unloaded, so a NewtonInfo outlives its session safely.
struct NewtonInfoData {
  const DILNewtonInfo* record;
};
static_assert(sizeof(NewtonInfoData) == 4);
static_assert(offsetof(NewtonInfoData, record) == 0);
static_assert(sizeof(DILNewtonInfo) == 72, "18 words");
static_assert(offsetof(DILNewtonInfo, targetProtocol) == 68);

inline NewtonInfoData* NewtonInfoOf(HostObject info) {
  return InstanceData<NewtonInfoData>(info, newton_info_class);
}

}  // namespace varnel
