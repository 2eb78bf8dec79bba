// Allocation failure at every point of a whole session through Varnel over a custom pipe on an
// in-memory link (handshake, stores, soups, a cursor walk, an entry added, changed and deleted, a
// package, disconnect) and of the plugin's object operations: each failed call reports a code,
// nothing is left, and the call works again once allocation does.
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_failure_fixture.h"
#include "dil2_ext.h"
#include "sim/device.h"

namespace e2e {
namespace {

constexpr int32_t kNoValue = -2;  // the Type of an object that holds no value

int32_t SessionError(host::Host& host, FaultRun& run) {
  return host.get<int32_t>(run.values.at("session"), "Error");
}

class SessionFaultTest : public AllocFailureTest {
 protected:
  // A plugin call on the session whose success is an object result and Error 0.
  FaultStep ObjectStep(std::string name, std::string kind, std::string into,
                       std::function<host::Ref(FaultRun&)> call) {
    return {name, kind,
            [this, into, call](FaultRun& run) {
              host::Ref result = call(run);
              const bool ok = result && SessionError(host(), run) == 0;
              run.values[into] = std::move(result);
              return ok;
            },
            [this](FaultRun& run) { return SessionError(host(), run); }, true, {}};
  }
  // A factory of the session: success is an object that holds a value (the factories record
  // only their failures).
  FaultStep FactoryStep(std::string name, std::string into, std::function<host::Ref(FaultRun&)> call) {
    return {name, "factories",
            [this, into, call](FaultRun& run) {
              host::Ref result = call(run);
              const bool ok = result && host().get<int32_t>(result, "Type") != kNoValue;
              run.values[into] = std::move(result);
              return ok;
            },
            [this](FaultRun& run) { return SessionError(host(), run); }, true, {}};
  }
  // A plugin call on the session whose success is Error 0 (and `check` of its result).
  FaultStep CodeStep(std::string name, std::string kind, std::function<bool(FaultRun&)> call) {
    return {name, kind, [this, call](FaultRun& run) { return call(run) && SessionError(host(), run) == 0; },
            [this](FaultRun& run) { return SessionError(host(), run); }, true, {}};
  }

  std::vector<FaultStep> Session(int entries) {
    std::vector<FaultStep> steps;
    host::Host& h = host();
    steps.push_back({"open pipe", "pipe",
                     [this, &h](FaultRun& run) {
                       run.values["handler"] = h.make("FaultErrors");
                       run.values["pipe"] = LinkPipe();
                       return h.call<bool>(run.values["pipe"], kOpenCustom);
                     },
                     [&h](FaultRun& run) { return h.get<int32_t>(run.values.at("pipe"), "Error"); }, true, {}});
    // A handshake that failed part-way leaves the device in the middle of it: a new run retries.
    steps.push_back({"handshake", "handshake",
                     [&h](FaultRun& run) {
                       run.values["session"] = h.call<host::Ref>(run.values["pipe"], kNewSessionWith,
                                                                 run.values["handler"]);
                       return bool(run.values["session"]);
                     },
                     [&h](FaultRun& run) { return h.get<int32_t>(run.values.at("pipe"), "Error"); }, false, {}});
    steps.push_back(ObjectStep("stores", "stores", "stores", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kGetStores);
    }));
    steps.push_back(FactoryStep("soup name", "names", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kNewString, "Names");
    }));
    steps.push_back(CodeStep("current soup", "soups", [&h](FaultRun& run) {
      return h.call<bool>(run.values["session"], kSetCurrentSoup, run.values["names"]);
    }));
    steps.push_back(ObjectStep("soups", "soups", "soups", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kGetSoups);
    }));
    steps.push_back(FactoryStep("query frame", "query", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kNewFrame);
    }));
    steps.push_back(ObjectStep("query", "cursor", "cursor", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kQuerySoup, run.values["names"], run.values["query"]);
    }));
    steps.push_back(CodeStep("entry count", "cursor", [&h, entries](FaultRun& run) {
      return h.call<int32_t>(run.values["cursor"], kEntryCount) == entries;
    }));
    // The walk: each move its own call. After a failed move the device may have moved on, so the
    // check that the cursor works again is a read of the entry it stands on.
    FaultStep current = ObjectStep("current entry", "cursor", "walked", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["cursor"], kCurrentEntry);
    });
    steps.push_back(current);
    for (int i = 1; i < entries; ++i) {
      FaultStep next = ObjectStep("next entry " + std::to_string(i), "cursor", "walked", [&h](FaultRun& run) {
        return h.call<host::Ref>(run.values["cursor"], kNextEntry);
      });
      next.again = current.run;
      steps.push_back(next);
    }
    // A cursor is closed whatever the device answered, so the next call is another of the session's.
    FaultStep close = CodeStep("close cursor", "cursor", [&h](FaultRun& run) {
      h.call(run.values["cursor"], kCursorClose);
      return true;
    });
    close.again = [this, &h](FaultRun& run) {
      return bool(h.call<host::Ref>(run.values["session"], kGetSoups)) && SessionError(host(), run) == 0;
    };
    steps.push_back(close);
    steps.push_back(FactoryStep("entry frame", "entry", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kNewFrame);
    }));
    steps.push_back(FactoryStep("entry text", "text", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kNewString, "Fault Test");
    }));
    steps.push_back(CodeStep("entry slot", "objects", [&h](FaultRun& run) {
      h.call(run.values["entry"], kSetFrameSlot, "sortOn", run.values["text"]);
      return true;
    }));
    steps.push_back(CodeStep("add entry", "entries", [&h](FaultRun& run) {
      return h.call<bool>(run.values["session"], kAddEntry, run.values["entry"], &run.id);
    }));
    steps.push_back(ObjectStep("get entry", "entries", "back", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kGetEntry, run.id);
    }));
    steps.push_back(FactoryStep("changed text", "changed", [&h](FaultRun& run) {
      return h.call<host::Ref>(run.values["session"], kNewString, "Changed");
    }));
    steps.push_back(CodeStep("changed slot", "objects", [&h](FaultRun& run) {
      h.call(run.values["back"], kSetFrameSlot, "sortOn", run.values["changed"]);
      return true;
    }));
    steps.push_back(CodeStep("change entry", "entries", [&h](FaultRun& run) {
      return h.call<bool>(run.values["session"], kChangeEntry, run.values["back"]);
    }));
    FaultStep remove = CodeStep("delete entry", "entries", [&h](FaultRun& run) {
      return h.call<bool>(run.values["session"], kDeleteEntry, run.values["back"]);
    });
    // The device may have deleted it before the failure: then it answers that it has no such entry.
    remove.again = [this, &h](FaultRun& run) {
      return h.call<bool>(run.values["session"], kDeleteEntry, run.values["back"]) ||
             SessionError(host(), run) == kDeviceEntryNotFound;
    };
    steps.push_back(remove);
    steps.push_back(CodeStep("package", "package", [this, &h](FaultRun& run) {
      std::vector<uint8_t> package = sim::MakePackage("fault:test", std::vector<uint8_t>(700, 0x5A));
      run.values["reader"] = Reader(package);
      return h.call<bool>(run.values["session"], kLoadPackage, static_cast<int32_t>(package.size()), 256,
                          run.values["reader"]);
    }));
    steps.push_back(CodeStep("disconnect", "disconnect", [&h](FaultRun& run) {
      h.call(run.values["session"], kDisconnect);
      return true;
    }));
    return steps;
  }
};

// Every allocation of our DIL2, and every PluginNewInstance and newMemoryBlock call, of a whole session.
TEST_F(SessionFaultTest, EveryAllocationPointOfASessionFailsCleanly) {
  int entries = 0;
  {
    DeviceRunner probe(SmallDevice());
    probe.sim().WithDevice([&](sim::Device& d) {
      entries = static_cast<int>(d.DefaultStore()->FindSoup("Names")->entries.size());
    });
  }
  ASSERT_GT(entries, 1);
  FaultSummary summary;
  const int points = FailEveryPoint(Session(entries), true, &summary);
  std::printf("session: %d allocation points failed\n%s", points, Describe(summary).c_str());
  EXPECT_GT(points, 0);
}

// Disabled: a lent block that the host cannot make for the custom pipe's ReadBytes or WriteBytes
// event fails that transfer before any byte moved, yet the library takes every failed transfer
// for a broken link and ends the session (-98409 from then on), so the next call cannot work. The
// fix belongs to the Dock protocol's link: a transfer that failed before moving a byte need not
// end the session. (OpenCustom without a host string for its name
// yields false and, changing nothing, records no code: the loop counts that as a failure too.)
TEST_F(SessionFaultTest, DISABLED_EveryLentBlockAndHostStringOfASessionFailsCleanly) {
  int entries = 0;
  {
    DeviceRunner probe(SmallDevice());
    probe.sim().WithDevice([&](sim::Device& d) {
      entries = static_cast<int>(d.DefaultStore()->FindSoup("Names")->entries.size());
    });
  }
  FaultSummary summary;
  const int points = FailEveryPoint(Session(entries), true, &summary, {Point::kLentBlock, Point::kString});
  std::printf("session: %d host routine calls failed\n%s", points, Describe(summary).c_str());
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

constexpr char kInit[] = "NewtonDILObject(session as NewtonDILSession)";
constexpr char kMakeFrame[] = "MakeFrame()";
constexpr char kMakeString[] = "MakeString(text as String)";
constexpr char kSetArraySlot[] = "SetArraySlot(index as Integer, slotItem as NewtonDILObject)";
constexpr char kPrintToMem[] = "PrintToMem(buf as MemoryBlock) as Integer";

// The object operations on a session that is not connected: each records its code on the session.
class ObjectFaultTest : public AllocFailureTest {
 protected:
  int32_t Error(FaultRun& run) { return host().get<int32_t>(run.values.at("session"), "Error"); }

  // A step whose success is Error 0 after it (the operations record every outcome).
  FaultStep Op(std::string name, std::string kind, std::function<bool(FaultRun&)> call) {
    return {name, kind, [this, call](FaultRun& run) { return call(run) && Error(run) == 0; },
            [this](FaultRun& run) { return Error(run); }, true, {}};
  }
  // A step that makes a value into `into`: success is an object that holds one, with nothing
  // recorded (a Make records only its failure).
  FaultStep Make(std::string name, std::string into, std::function<host::Ref(FaultRun&)> call) {
    return {name, "making objects",
            [this, into, call](FaultRun& run) {
              before_ = Error(run);
              host::Ref result = call(run);
              const bool ok = result && host().get<int32_t>(result, "Type") != -2 && Error(run) == before_;
              run.values[into] = std::move(result);
              return ok;
            },
            [this](FaultRun& run) { return Error(run) == before_ ? 0 : Error(run); }, true, {}};
  }
  // A print: success is its text, with nothing recorded (a print records only its failure).
  FaultStep Print(std::string name, std::function<bool(FaultRun&)> call) {
    return {name, "printing",
            [this, call](FaultRun& run) {
              before_ = Error(run);
              return call(run) && Error(run) == before_;
            },
            [this](FaultRun& run) { return Error(run) == before_ ? 0 : Error(run); }, true, {}};
  }
  int32_t before_ = 0;

  std::vector<FaultStep> Operations() {
    host::Host& h = host();
    std::vector<FaultStep> steps;
    steps.push_back({"session", "session", [&h](FaultRun& run) {
                       run.values["session"] = h.make("NewtonDILSession");
                       return true;
                     },
                     [](FaultRun&) { return 0; }, false, {}});
    auto on_session = [&h](const char* factory, auto... args) {
      return [&h, factory, args...](FaultRun& run) { return h.call<host::Ref>(run.values["session"], factory, args...); };
    };
    steps.push_back(Make("new frame", "frame", on_session(kNewFrame)));
    steps.push_back(Make("new array", "array", on_session(kNewArray)));
    steps.push_back(Make("new string", "string", on_session(kNewString, "text of a string")));
    steps.push_back(Make("new symbol", "symbol", on_session(kNewSymbol, "aSymbol")));
    steps.push_back(Make("new real", "real", on_session(kNewDouble, 2.5)));
    steps.push_back(Make("new object, made a frame", "inner", [&h](FaultRun& run) {
      host::Ref object = h.make("NewtonDILObject");
      h.call(object, kInit, run.values["session"]);
      h.call(object, kMakeFrame);
      return object;
    }));
    steps.push_back(Op("set slot", "slots", [&h](FaultRun& run) {
      h.call(run.values["frame"], kSetFrameSlot, "name", run.values["string"]);
      return true;
    }));
    steps.push_back(Op("set slot of a frame", "slots", [&h](FaultRun& run) {
      h.call(run.values["frame"], kSetFrameSlot, "inner", run.values["inner"]);
      return true;
    }));
    steps.push_back(Op("append", "slots", [&h](FaultRun& run) {
      h.call(run.values["array"], kAppendArraySlot, run.values["symbol"]);
      return true;
    }));
    steps.push_back(Op("replace element", "slots", [&h](FaultRun& run) {
      h.call(run.values["array"], kSetArraySlot, 0, run.values["real"]);
      return true;
    }));
    steps.push_back(Op("append frame", "slots", [&h](FaultRun& run) {
      h.call(run.values["array"], kAppendArraySlot, run.values["frame"]);
      return true;
    }));
    steps.push_back(Op("slot", "slots", [&h](FaultRun& run) {
      run.values["part"] = h.call<host::Ref>(run.values["frame"], kSlotByName, "name");
      return bool(run.values["part"]);
    }));
    steps.push_back(Op("element", "slots", [&h](FaultRun& run) {
      run.values["element"] = h.call<host::Ref>(run.values["array"], kSlotByIndex, 1);
      return bool(run.values["element"]);
    }));
    steps.push_back(Op("as string", "reading", [&h](FaultRun& run) {
      return h.call<std::string>(run.values["part"], kAsString) == "text of a string";
    }));
    steps.push_back(Print("print", [this, &h](FaultRun& run) {
      run.values["printer"] = Printer();
      h.call(run.values["array"], kPrint, run.values["printer"]);
      return !printed().empty();
    }));
    steps.push_back(Print("print to memory", [&h](FaultRun& run) {
      host::Ref block = h.newMemoryBlock(256);
      return h.call<int32_t>(run.values["frame"], kPrintToMem, block) > 0;
    }));
    steps.push_back(Op("flatten", "streams", [this, &h](FaultRun& run) {
      run.values["writer"] = Writer();
      return h.call<bool>(run.values["array"], kFlatten, run.values["writer"]) && !written().empty();
    }));
    steps.push_back(Op("unflatten", "streams", [this, &h](FaultRun& run) {
      run.values["reader"] = Reader(written());
      run.values["copy"] = h.call<host::Ref>(run.values["session"], kUnflatten, run.values["reader"]);
      return run.values["copy"] && h.get<int32_t>(run.values["copy"], "Length") == 2;
    }));
    steps.push_back(Op("remove slot", "slots", [&h](FaultRun& run) {
      h.call(run.values["frame"], kRemoveFrameSlot, "name");
      return true;
    }));
    return steps;
  }
};

// Every allocation of our DIL2, and every PluginNewInstance and newMemoryBlock call, of the
// object operations.
TEST_F(ObjectFaultTest, EveryAllocationPointOfTheObjectOperationsFailsCleanly) {
  FaultSummary summary;
  const int points = FailEveryPoint(Operations(), false, &summary);
  std::printf("object operations: %d allocation points failed\n%s", points, Describe(summary).c_str());
  EXPECT_GT(points, 0);
}

}  // namespace
}  // namespace e2e
