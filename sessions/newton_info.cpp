// NewtonInfo's class record: one property per word of the device-information record, all read by
// one getter whose parameter is the word's byte offset.
#include <cstring>

#include "core/host_interface.h"
#include "sessions/newton_info.h"

// Serves the properties of a device record straight from the library's memory. The table gives
// each property its field's byte offset, the host passes that offset to the shared getter, and the
// getter copies the word found there, so values are read anew at each access.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

constexpr uint32_t kRecordSize = sizeof(DILNewtonInfo);

int32_t HOST_CALL NewtonInfoGetWord(HostObject self, uint32_t offset) {
  const DILNewtonInfo* record = NewtonInfoOf(self)->record;
  // The record has 72 bytes, so 68 is the last offset that leaves a whole word. 72 is out of range
  // and 6 is not on a word boundary; both read 0, as does an instance without a record.
  if (record == nullptr || offset > kRecordSize - 4 || offset % 4 != 0) return 0;
  int32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(record) + offset, sizeof word);
  return word;
}

// The null after the getter is the setter, which makes the property read-only.
#define NEWTON_INFO_WORD(name, field) \
  {nullptr, name, "Integer", 0, HostFn(&NewtonInfoGetWord), nullptr, offsetof(DILNewtonInfo, field), {}}

PropertyRecord newton_info_properties[] = {
    NEWTON_INFO_WORD("NewtonID", newtonID),
    NEWTON_INFO_WORD("Manufacturer", manufacturer),
    NEWTON_INFO_WORD("MachineType", machineType),
    NEWTON_INFO_WORD("ROMVersion", romVersion),
    NEWTON_INFO_WORD("ROMStage", romStage),
    NEWTON_INFO_WORD("RAMSize", ramSize),
    NEWTON_INFO_WORD("ScreenHeight", screenHeight),
    NEWTON_INFO_WORD("ScreenWidth", screenWidth),
    NEWTON_INFO_WORD("PatchVersion", patchVersion),
    NEWTON_INFO_WORD("NOSVersion", nosVersion),
    NEWTON_INFO_WORD("InternalStoreSig", internalStoreSig),
    NEWTON_INFO_WORD("ScreenResolutionV", screenResolutionV),
    NEWTON_INFO_WORD("ScreenResolutionH", screenResolutionH),
    NEWTON_INFO_WORD("ScreenDepth", screenDepth),
    NEWTON_INFO_WORD("SystemFlags", systemFlags),
    NEWTON_INFO_WORD("SerialNumber0", serialNumber0),
    NEWTON_INFO_WORD("SerialNumber1", serialNumber1),
    NEWTON_INFO_WORD("TargetProtocol", targetProtocol),
};
#undef NEWTON_INFO_WORD
// 72 bytes / 4 = 18, so a forgotten or doubled row stops the build.
static_assert(sizeof(newton_info_properties) / sizeof(newton_info_properties[0]) == 18);

}  // namespace

ClassRecord newton_info_class = {
    kPluginVersion,
    "NewtonInfo",
    nullptr,
    sizeof(NewtonInfoData),
    0,
    nullptr,
    nullptr,
    newton_info_properties,
    TableSize(newton_info_properties),
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
