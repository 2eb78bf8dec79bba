// The table of every function the double exports, with what its logging and scripting need.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "state.h"

namespace fake_dil {
namespace {

// name, returns an error code, sets what FD_GetError gives, buffer argument.
std::vector<FunctionInfo> MakeTable() {
  // Argument positions count from zero, so {Buffer::kOut, 1, 2} on CD_Read names argument 1 as the
  // buffer and argument 2 as its size. Invocation::WriteBytes takes both straight from here as
  // indexes, so a row must follow the parameter order of its export. Rows that stop after the two
  // flags leave the buffer members at their defaults. Row order is also the order in which
  // FunctionNames lists the names.
  return {
      // Frames: value-returning calls record their outcome for FD_GetError.
      {"FD_RealStartup", true, true},
      {"FD_Shutdown", true, true},
      {"FD_AllocatedMemory", false, true},
      {"FD_GetError", false, false},
      {"FD_IsPointerObject", false, true},
      {"FD_IsImmediate", false, true},
      {"FD_IsMagicPointer", false, true},
      {"FD_IsInt", false, true},
      {"FD_IsChar", false, true},
      {"FD_IsNIL", false, true},
      {"FD_IsBoolean", false, true},
      {"FD_IsFrame", false, true},
      {"FD_IsArray", false, true},
      {"FD_IsBinary", false, true},
      {"FD_IsString", false, true},
      {"FD_IsSymbol", false, true},
      {"FD_IsReal", false, true},
      {"FD_IsLargeBinary", false, true},
      {"FD_IsSubClass", false, true},
      {"FD_GetLength", false, true},
      {"FD_GetString", true, true, Buffer::kOutText, 1, 2},
      {"FD_GetSymbol", false, true},
      {"FD_GetChar", false, true},
      {"FD_GetInt", false, true},
      {"FD_GetReal", false, true},
      {"FD_MakeInt", false, true},
      {"FD_MakeReal", false, true},
      {"FD_MakeChar", false, true},
      {"FD_MakeString", false, true},
      {"FD_MakeSymbol", false, true},
      {"FD_MakeFrame", false, true},
      {"FD_MakeArray", false, true},
      {"FD_Dispose", true, true},
      {"FD_DeepDispose", true, true},
      {"FD_AppendArraySlot", true, true},
      {"FD_InsertArraySlot", true, true},
      {"FD_SetArraySlot", false, true},
      {"FD_RemoveArraySlot", false, true},
      {"FD_GetArraySlot", false, true},
      {"FD_SetFrameSlot", false, true},
      {"FD_RemoveFrameSlot", false, true},
      {"FD_FrameHasSlot", false, true},
      {"FD_GetFrameSlot", false, true},
      {"FD_GetIndFrameSlot", false, true},
      {"FD_GetIndFrameSlotName", false, true},
      {"FD_GetClass", false, true},
      {"FD_SetClass", true, true},
      {"FD_PrintObject", true, true},
      {"FD_Flatten", true, true},
      {"FD_Unflatten", false, true},

      // Pipes.
      {"CD_Startup", true, false},
      {"CD_Shutdown", true, false},
      {"CD_CheckADSP", true, false},
      {"CD_CheckMNPSerial", true, false},
      {"CD_CheckTCP", true, false},
      {"CD_CheckCTB", true, false},
      {"CD_CreateADSP", true, false},
      {"CD_CreateMNPSerial", true, false},
      {"CD_CreateTCP", true, false},
      {"CD_CreateCTB", true, false},
      {"CD_StartListening", true, false},
      {"CD_GetState", false, false},
      {"CD_Accept", true, false},
      {"CD_Read", true, false, Buffer::kOut, 1, 2},
      {"CD_Write", true, false, Buffer::kIn, 1, 2},
      {"CD_BytesAvailable", true, false},
      {"CD_FlushOutput", true, false},
      {"CD_Idle", true, false},
      {"CD_SetTimeout", true, false},
      {"CD_Disconnect", true, false},
      {"CD_Dispose", true, false},

      // Protocol sessions.
      {"PD_Startup", true, false},
      {"PD_Shutdown", true, false},
      {"PD_CreateSession", true, false},
      {"PD_Dispose", true, false},
      {"PD_Idle", true, false},
      {"PD_SetStatusText", true, false},
      {"PD_GetNewtonError", false, false},
      {"PD_GetNewtonInfo", false, true},
      {"PD_GetNewtonData", true, false},
      {"PD_GetNewtonName", true, false},
      {"PD_GetAllStores", true, false},
      {"PD_GetDefaultStore", true, false},
      {"PD_SetCurrentStore", true, false},
      {"PD_GetAllSoups", true, false},
      {"PD_SetCurrentSoup", true, false},
      {"PD_GetSoupIndexes", true, false},
      {"PD_GetSoupInfo", true, false},
      {"PD_SetSoupInfo", true, false},
      {"PD_CreateSoup", true, false},
      {"PD_DeleteSoup", true, false},
      {"PD_EmptySoup", true, false},
      {"PD_GetEntryIDs", true, false},
      {"PD_GetEntry", true, false},
      {"PD_AddEntry", true, false},
      {"PD_ChangeEntry", true, false},
      {"PD_DeleteEntry", true, false},
      {"PD_DeleteEntryID", true, false},
      {"PD_DeleteEntryIDList", true, false},
      {"PD_DeleteEntryList", true, false},
      {"PD_Query", true, false},
      {"PD_DisposeCursor", true, false},
      {"PD_Entry", true, false},
      {"PD_Next", true, false},
      {"PD_Prev", true, false},
      {"PD_Move", true, false},
      {"PD_Reset", true, false},
      {"PD_ResetToEnd", true, false},
      {"PD_GotoKey", true, false},
      {"PD_CountEntries", true, false},
      {"PD_CallGlobalFunction", true, false},
      {"PD_CallRootMethod", true, false},
      {"PD_LoadPackage", true, false},
      {"PD_LoadExtension", true, false},
      {"PD_CallExtension", true, false},
      {"PD_RemoveExtension", true, false},
  };
}

// Maps a name to its row in the AllFunctions vector. The map holds pointers into that vector
// instead of copies, which works because the table is const once built and is not freed. The
// dependency runs one way, from Index to AllFunctions, so whichever is called first, the table
// exists before the map is filled.
const std::map<std::string_view, const FunctionInfo*>& Index() {
  // A local static is initialized once, on first use, even when several threads arrive together.
  // The map is not deleted, so lookups made while other statics are being destroyed still find it.
  static const auto* index = [] {
    auto* map = new std::map<std::string_view, const FunctionInfo*>;
    // The loop variable has to be a reference, since its address is stored and the address of a
    // loop copy would dangle. If two rows had the same name, the later one would win here while
    // FunctionNames would list both.
    for (const FunctionInfo& info : AllFunctions()) (*map)[info.name] = &info;
    return map;
  }();
  return *index;
}

}  // namespace

// Builds the table on the first call and returns the same vector afterwards, so references and
// pointers to its rows hold until the process ends.
const std::vector<FunctionInfo>& AllFunctions() {
  static const auto* table = new std::vector<FunctionInfo>(MakeTable());
  return *table;
}

// Returns the row for a name the caller expects to exist; an unknown name ends the process instead
// of giving a null or default row. Use IsFunction first when the name may be wrong.
const FunctionInfo& LookupFunction(std::string_view name) {
  auto found = Index().find(name);
  if (found == Index().end()) {
    // A string_view need not end in a null character, so the length is passed through %.*s.
    std::fprintf(stderr, "fake_dil: %.*s is missing from the function table\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *found->second;
}

// Asks the same index as LookupFunction but answers false for an unknown name instead of aborting.
bool IsFunction(std::string_view name) { return Index().count(name) != 0; }

// Returns copies in table order, not in the sorted order of the index, so the caller may change or
// keep the list.
std::vector<std::string> FunctionNames() {
  std::vector<std::string> names;
  for (const FunctionInfo& info : AllFunctions()) names.emplace_back(info.name);
  return names;
}

}  // namespace fake_dil
