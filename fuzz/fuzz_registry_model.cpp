// Fuzzes the plugin's handle registry and containment against a reference model, in the 32-bit
// plugin as the host loads it (on the DIL2 test double). Each input is a program of host-code
// edits: objects made, stored into frames and arrays, fetched from them, replaced, removed and let
// go. The model keeps the values as a graph; after every step each value the model reaches from a
// held object is alive in the library, holds what the model says (each element the same library
// object as the model's, shared values shared), and each held object shows its value. Once every
// object is gone no registry record, host value or library byte is left.
//
// Input: steps of 4 bytes [operation][object][other object][index or name].
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dil2.h"
#include "fake_dil/fake_dil.h"
#include "host/host.h"

static_assert(sizeof(void*) == 4);

namespace {

constexpr char kInit[] = "NewtonDILObject(session as NewtonDILSession)";
constexpr char kMakeInt[] = "MakeInt(value as Integer)";
constexpr char kMakeString[] = "MakeString(text as String)";
constexpr char kMakeFrame[] = "MakeFrame()";
constexpr char kMakeArray[] = "MakeArray()";
constexpr char kMakeNIL[] = "MakeNIL()";
constexpr char kSlotAt[] = "Slot(idx as Integer) as NewtonDILObject";
constexpr char kSlotNamed[] = "Slot(name as String) as NewtonDILObject";
constexpr char kAppend[] = "AppendArraySlot(slotItem as NewtonDILObject)";
constexpr char kInsert[] = "InsertArraySlot(index as Integer, slotItem as NewtonDILObject)";
constexpr char kSetArraySlot[] = "SetArraySlot(index as Integer, slotItem as NewtonDILObject)";
constexpr char kRemoveArraySlot[] = "RemoveArraySlot(index as Integer)";
constexpr char kSetFrameSlot[] = "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)";
constexpr char kRemoveFrameSlot[] = "RemoveFrameSlot(slotName as String)";
constexpr char kObjCount[] = "NewtonDILObjCount() as Integer";
constexpr int kMaxHeld = 12;
constexpr int kMaxLength = 8;
const char* const kNames[] = {"a", "b", "c"};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_registry_model: %s\n", what);
    std::abort();
  }
}

// One value of the model: a frame (slots by name), an array, a string or an integer.
struct Node {
  enum Kind { kFrame, kArray, kString, kInt } kind;
  std::map<std::string, int> slots;
  std::vector<int> elements;
  int32_t integer = 0;
  DILRef ref = kDILRefNil;  // the library object, once seen
};


class Program {
 public:
  Program(host::Host& host, const host::Ref& session) : host_(host), session_(session) {}

  void Step(uint8_t op, uint8_t a, uint8_t b, uint8_t k) {
    if (held_.empty() || op % 16 == 0) return Make(k);
    host::Ref& self = held_[a % held_.size()];
    host::Ref& item = held_[b % held_.size()];
    const int self_node = NodeOf(self), item_node = NodeOf(item);
    Node* container = self_node >= 0 ? &nodes_[static_cast<size_t>(self_node)] : nullptr;
    const char* name = kNames[k % 3];
    switch (op % 16) {
      case 1:
      case 2:
        Drop(a % held_.size());
        return;
      case 3:
        host_.call(self, kMakeNIL);
        value_of_[self.raw()] = -1;
        return;
      default:
        break;
    }
    if (!container || item_node < 0) return;
    if (container->kind == Node::kFrame) {
      if (op % 16 <= 6) {
        host_.call(self, kSetFrameSlot, name, item);
        container->slots[name] = item_node;
      } else if (op % 16 <= 8) {
        if (!container->slots.count(name)) return;
        host_.call(self, kRemoveFrameSlot, name);
        container->slots.erase(name);
      } else if (container->slots.count(name)) {
        Fetch(host_.call<host::Ref>(self, kSlotNamed, name), container->slots[name]);
      }
    } else if (container->kind == Node::kArray) {
      const int length = static_cast<int>(container->elements.size());
      const int index = length > 0 ? k % length : 0;
      if (op % 16 <= 5) {
        if (length >= kMaxLength) return;
        host_.call(self, kAppend, item);
        container->elements.push_back(item_node);
      } else if (op % 16 <= 7) {
        if (length >= kMaxLength) return;
        const int at = k % (length + 1);
        host_.call(self, kInsert, at, item);
        container->elements.insert(container->elements.begin() + at, item_node);
      } else if (length == 0) {
        return;
      } else if (op % 16 <= 9) {
        host_.call(self, kSetArraySlot, index, item);
        container->elements[static_cast<size_t>(index)] = item_node;
      } else if (op % 16 <= 11) {
        host_.call(self, kRemoveArraySlot, index);
        container->elements.erase(container->elements.begin() + index);
      } else {
        Fetch(host_.call<host::Ref>(self, kSlotAt, index), container->elements[static_cast<size_t>(index)]);
      }
    }
  }

  // Every value reached from a held object is alive and as the model has it.
  void Verify() {
    std::set<int> seen;
    std::vector<int> work;
    for (const host::Ref& h : held_) {
      const int node = NodeOf(h);
      if (node < 0) continue;
      Learn(nodes_[static_cast<size_t>(node)], static_cast<DILRef>(host_.get<int32_t>(h, "ID")));
      work.push_back(node);
    }
    while (!work.empty()) {
      int id = work.back();
      work.pop_back();
      if (!seen.insert(id).second) continue;
      Node& n = nodes_[static_cast<size_t>(id)];
      if (n.kind == Node::kInt) {
        Check(FD_GetInt(n.ref) == n.integer, "an integer changed");
        continue;
      }
      Check(FD_IsPointerObject(n.ref) != 0, "a value the model reaches is gone");
      if (n.kind == Node::kFrame) {
        Check(FD_GetLength(n.ref) == static_cast<int32_t>(n.slots.size()) && FD_GetError() == 0,
              "a frame has another number of slots");
        for (const auto& [slot, child] : n.slots) {
          Learn(nodes_[static_cast<size_t>(child)], FD_GetFrameSlot(n.ref, slot.c_str()));
          work.push_back(child);
        }
      } else if (n.kind == Node::kArray) {
        Check(FD_GetLength(n.ref) == static_cast<int32_t>(n.elements.size()) && FD_GetError() == 0,
              "an array has another length");
        for (size_t i = 0; i < n.elements.size(); ++i) {
          Learn(nodes_[static_cast<size_t>(n.elements[i])], FD_GetArraySlot(n.ref, static_cast<int32_t>(i)));
          work.push_back(n.elements[i]);
        }
      }
    }
    // Distinct pointer values of the model are distinct library objects.
    std::map<DILRef, int> owners;
    for (int id : seen) {
      const Node& n = nodes_[static_cast<size_t>(id)];
      if (n.kind == Node::kInt) continue;
      auto [it, fresh] = owners.emplace(n.ref, id);
      Check(fresh, "two values of the model are one library object");
    }
  }

  void Clear() {
    held_.clear();
    value_of_.clear();
  }

 private:
  host::Ref Object() {
    host::Ref object = host_.make("NewtonDILObject");
    host_.call(object, kInit, session_);
    return object;
  }

  void Make(uint8_t k) {
    if (held_.size() >= kMaxHeld) return;
    host::Ref object = Object();
    Node n{static_cast<Node::Kind>(k % 4)};
    switch (n.kind) {
      case Node::kFrame: host_.call(object, kMakeFrame); break;
      case Node::kArray: host_.call(object, kMakeArray); break;
      case Node::kString: host_.call(object, kMakeString, std::string("s") + std::to_string(k)); break;
      case Node::kInt:
        n.integer = k;
        host_.call(object, kMakeInt, int32_t{k});
        break;
    }
    nodes_.push_back(n);
    value_of_[object.raw()] = static_cast<int>(nodes_.size() - 1);
    held_.push_back(std::move(object));
  }

  // The model's value of a held instance (one instance may be held several times: a part fetched
  // again, or a container's own value fetched from it, is the instance that holds it already).
  int NodeOf(const host::Ref& object) const { return value_of_.at(object.raw()); }

  void Drop(size_t i) {
    void* raw = held_[i].raw();
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    for (const host::Ref& h : held_) {
      if (h.raw() == raw) return;
    }
    value_of_.erase(raw);  // the instance is gone; its address may come back for another
  }

  // A part fetched from a container: a new held object sharing the model's value.
  void Fetch(host::Ref part, int node) {
    Check(!part.isNil(), "a part the model has was not handed out");
    auto [it, fresh] = value_of_.emplace(part.raw(), node);
    Check(fresh || it->second == node, "a part came as an instance holding another value");
    held_.push_back(std::move(part));
    if (held_.size() > kMaxHeld) Drop(held_.size() - 1);
  }

  void Learn(Node& n, DILRef ref) {
    if (n.ref == kDILRefNil) n.ref = ref;
    Check(n.ref == ref, "a value is another library object than before");
  }

  host::Host& host_;
  const host::Ref& session_;
  std::vector<Node> nodes_;
  std::vector<host::Ref> held_;
  std::map<void*, int> value_of_;  // held instance -> model value, -1 for none
};

}  // namespace

namespace {
host::Host* the_host = nullptr;
host::Ref* the_session = nullptr;
}  // namespace

// The plugin is loaded before fuzzing starts, so that libFuzzer counts its code from the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fake_dil::Reset(fake_dil::Model::kRestart);
  the_host = new host::Host;
  the_host->load(host::PluginFile("libvarnel_fake"));
  the_session = new host::Ref(the_host->make("NewtonDILSession"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake_dil::Unrecorded quiet;  // the test double's log would grow with every call
  const int32_t memory_before = fake_dil::AllocatedMemory();
  const host::LiveCounts live_before = the_host->live();
  {
    Program program(*the_host, *the_session);
    for (size_t at = 0; at + 4 <= size && at < 4 * 64; at += 4) {
      program.Step(data[at], data[at + 1], data[at + 2], data[at + 3]);
      program.Verify();
    }
    program.Clear();
  }
  Check(the_host->callGlobal<int32_t>(kObjCount) == 0, "registry records left");
  Check(the_host->live() == live_before, "host values left");
  Check(fake_dil::AllocatedMemory() == memory_before, "library memory left");
  Check(the_host->faults().empty(), "the plugin faulted");
  return 0;
}
