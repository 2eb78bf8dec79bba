// newton-dock's hold on Varnel: the plugin loaded into the host runtime, and the conversions of
// its NewtonDILObjects to and from JSON values, NSOF bytes and printed text.
//
// Newton values as JSON: nil null, true true, integers and reals as numbers, strings as strings,
// frames as objects, arrays without a class as arrays; the rest are tagged objects:
//   {"$symbol": "name"}  {"$char": "A"}  {"$binary": "<hex>", "$class": "name"}
//   {"$array": [...], "$class": "name"}  {"$frame": {...}} (a frame with a slot named "$...")
//   {"$magic": N} (a magic pointer; read only)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.h"

namespace dock {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

// Declarations of Varnel's methods that newton-dock calls.
namespace decl {
inline constexpr char kStartup[] = "NewtonDILStartup() as Integer";
inline constexpr char kShutdown[] = "NewtonDILShutdown()";
inline constexpr char kHasTcp[] = "NewtonDILHasTCP() as Boolean";
inline constexpr char kHasSerial[] = "NewtonDILHasSerial() as Boolean";
inline constexpr char kOpenTcp[] = "OpenTCP(portNum as Integer) as Boolean";
inline constexpr char kOpenSerial[] = "OpenSerial(portNum as Integer, baud as Integer) as Boolean";
inline constexpr char kListen[] = "Listen() as Boolean";
inline constexpr char kConnectionRequest[] = "ConnectionRequest() as Boolean";
inline constexpr char kNewSession[] = "NewSession() as NewtonDILSession";
inline constexpr char kPipeSetTimeout[] = "SetTimeout(seconds as Integer)";
inline constexpr char kPipeClose[] = "Close()";
inline constexpr char kDisconnect[] = "Disconnect()";
inline constexpr char kSetStatusText[] = "SetStatusText(txt as String)";
inline constexpr char kGetNewtonName[] = "GetNewtonName() as NewtonDILObject";
inline constexpr char kGetNewtonInfo[] = "GetNewtonInfo() as NewtonInfo";
inline constexpr char kGetStores[] = "GetStores() as NewtonDILObject";
inline constexpr char kGetDefaultStore[] = "GetDefaultStore() as NewtonDILObject";
inline constexpr char kSetCurrentStore[] = "SetCurrentStore(store as NewtonDILObject) as Boolean";
inline constexpr char kGetSoups[] = "GetSoups() as NewtonDILObject";
inline constexpr char kSetCurrentSoup[] = "SetCurrentSoup(soupName as NewtonDILObject) as Boolean";
inline constexpr char kGetSoupIndexes[] = "GetSoupIndexes() as NewtonDILObject";
inline constexpr char kGetSoupInfo[] = "GetSoupInfo() as NewtonDILObject";
inline constexpr char kCreateSoup[] = "CreateSoup(name as NewtonDILObject, index as NewtonDILObject) as Boolean";
inline constexpr char kGetEntryIDs[] = "GetEntryIDs() as NewtonDILObject";
inline constexpr char kGetEntry[] = "GetEntry(id as Integer) as NewtonDILObject";
inline constexpr char kAddEntry[] = "AddEntry(item as NewtonDILObject, ByRef id as Integer) as Boolean";
inline constexpr char kQuerySoup[] =
    "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor";
inline constexpr char kCallGlobalFunction[] =
    "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject";
inline constexpr char kLoadPackage[] =
    "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean";
inline constexpr char kUnflatten[] = "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject";
inline constexpr char kCursorClose[] = "Close()";
inline constexpr char kEntryCount[] = "EntryCount() as Integer";
inline constexpr char kCurrentEntry[] = "CurrentEntry() as NewtonDILObject";
inline constexpr char kNextEntry[] = "NextEntry() as NewtonDILObject";
}  // namespace decl

// Varnel loaded and started. One at a time in a process (the host runtime's rule).
class Varnel {
 public:
  explicit Varnel(const std::string& plugin_file);  // throws Failure (usage) when it cannot load
  ~Varnel();
  Varnel(const Varnel&) = delete;
  Varnel& operator=(const Varnel&) = delete;

  host::Host& host() { return host_; }

  // A session with no device: enough to make, read, flatten and unflatten objects.
  host::Ref OfflineSession();

  // The error of the last operation of a session or pipe.
  int32_t Error(const host::Borrowed& session_or_pipe) { return host_.get<int32_t>(session_or_pipe, "Error"); }

  // Object <-> JSON (the form above). FromJson makes objects through `session`'s factories and
  // throws Failure for a value it cannot make.
  Json ToJson(const host::Borrowed& object);
  host::Ref FromJson(const host::Borrowed& session, const Json& value);

  // NSOF through Flatten and the session's Unflatten; both throw Failure on an error.
  Bytes Flatten(const host::Borrowed& object);
  host::Ref Unflatten(const host::Borrowed& session, const Bytes& nsof);

  // Sends a package with the session's LoadPackage in chunks; `sent` hears each chunk's size.
  bool LoadPackage(const host::Borrowed& session, const Bytes& package, int32_t chunk, std::function<void(int32_t)> sent);

  // The object as Varnel prints it.
  std::string Print(const host::Borrowed& object);

  // Small readers.
  int32_t Type(const host::Borrowed& o) { return host_.get<int32_t>(o, "Type"); }
  int32_t Length(const host::Borrowed& o) { return host_.get<int32_t>(o, "Length"); }
  host::Ref Slot(const host::Borrowed& o, const std::string& name);  // nil when the frame lacks it
  host::Ref At(const host::Borrowed& o, int32_t index);
  std::string Text(const host::Borrowed& o);    // strings, symbols; "" otherwise
  int32_t Integer(const host::Borrowed& o);     // integers; 0 otherwise
  host::Ref String(const host::Borrowed& session, const std::string& text);
  host::Ref Symbol(const host::Borrowed& session, const std::string& name);
  void Remove(const host::Borrowed& frame, const std::string& slot);

 private:
  void DefineClasses();
  Json ToJson(const host::Borrowed& object, int depth, int64_t* nodes);

  host::Host host_;
  std::string printed_;
  Bytes written_;
  const Bytes* reading_ = nullptr;
  size_t read_at_ = 0;
  std::function<void(int32_t)> on_read_;
};

}  // namespace dock
