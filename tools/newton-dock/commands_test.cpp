// newton-dock's device commands end to end against the simulated Newton over TCP: output and
// exit status of info, stores, soups, dump, install, call and status, and the command line.
#include <filesystem>
#include <fstream>
#include <regex>

#include "dock_fixture.h"
#include "errors.h"
#include "sim/device.h"
#include "sim/tcp_transport.h"

namespace dock {
namespace {

class CommandsTest : public DockTest {};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

TEST_F(CommandsTest, InfoStoresAndSoups) {
  Result info = Dock({"info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Has(info.out, "Owner: Ada Lovelace")) << info.out;
  EXPECT_TRUE(Has(info.out, "InternalStoreSig     484680733  0x1CE3A41D")) << info.out;
  EXPECT_EQ(info.device_end, sim::SessionEnd::kDisconnected);
  // The pipe is closed once the session ends: a device calling again finds no listener.
  EXPECT_EQ(sim::ConnectTcp("127.0.0.1", last_port(), std::chrono::milliseconds(500)), nullptr);

  Result json = Dock({"--json", "info"});
  ASSERT_EQ(json.status, 0) << json.err;
  Json j = Json::parse(json.out);
  EXPECT_EQ(j["name"], "Ada Lovelace");
  EXPECT_EQ(j["info"]["TargetProtocol"], 10);

  Result stores = Dock({"stores"});
  ASSERT_EQ(stores.status, 0) << stores.err;
  EXPECT_TRUE(Has(stores.out, "Internal (Internal), signature 0x1CE3A41D")) << stores.out;
  EXPECT_TRUE(Has(stores.out, ", default\n")) << stores.out;
  EXPECT_TRUE(Has(stores.out, "Storage Card (Flash), signature 0x0A6B19F3")) << stores.out;

  // The connection options may follow the command.
  Result soups = Dock({"soups", "--json", "--store", "Storage Card"});
  ASSERT_EQ(soups.status, 0) << soups.err;
  EXPECT_EQ(Json::parse(soups.out), Json::parse(R"([{"store": "Storage Card", "soup": "Notes", "entries": 3}])"));
  Result all = Dock({"soups"});
  EXPECT_TRUE(Has(all.out, "Internal         Names                            12 entries")) << all.out;
}

TEST_F(CommandsTest, DumpInEachFormatAndWithAQuery) {
  Result json = Dock({"dump", "Names", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  Json entries = Json::parse(json.out);
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_TRUE(entries[0]["name"]["first"].is_string());
  EXPECT_EQ(entries[0]["phones"][0]["$class"], "workPhone");
  EXPECT_TRUE(entries[0]["phones"][0]["$string"].is_string());  // a phone reads as its number

  std::string last = entries[3]["name"]["last"].get<std::string>();
  Result found = Dock({"dump", "Names", "--query", last, "--format", "json"});
  ASSERT_EQ(found.status, 0) << found.err;
  Json some = Json::parse(found.out);
  ASSERT_GE(some.size(), 1u);
  for (const Json& e : some) EXPECT_TRUE(Has(e.dump(), last)) << e.dump();

  Result text = Dock({"dump", "Notes", "--store", "Storage Card"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(Has(text.out, "paperroll")) << text.out;

  Result nsof = Dock({"dump", "Calendar", "--format", "nsof"});
  ASSERT_EQ(nsof.status, 0) << nsof.err;
  ASSERT_FALSE(nsof.out.empty());
  EXPECT_EQ(nsof.out[0], '\x02');  // the streamed object format's version byte starts each entry

  Result missing = Dock({"dump", "Nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.err, "the Newton refused: soup not found (-28015, -98606)")) << missing.err;
}

TEST_F(CommandsTest, InstallChecksEachPackageFirst) {
  std::string good = Path("hello.pkg"), bad = Path("notes.txt");
  std::vector<uint8_t> bytes = sim::MakePackage("demo:hello", std::vector<uint8_t>(3000, 1));
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(bad) << "not a package, just some text that is long enough to have a header's length.......\n";

  // Refused before any connection: no device needed, no waiting for one.
  Result refused = Offline({"install", good, bad, "--wait", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Has(refused.err, bad + " is not a Newton package")) << refused.err;
  EXPECT_TRUE(Has(refused.err, "nothing was sent")) << refused.err;

  std::string second = Path("two.pkg");
  bytes = sim::MakePackage("demo:two", std::vector<uint8_t>(100, 2));
  std::ofstream(second, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Result installed = Dock({"install", good, second});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_TRUE(Has(installed.out, "Installed demo:hello from " + good)) << installed.out;
  EXPECT_TRUE(Has(installed.out, "Installed demo:two")) << installed.out;
  std::vector<std::string> names;
  device().WithDevice([&](sim::Device& d) {
    for (const sim::Package& p : d.stores()[0]->packages) names.push_back(p.name);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"demo:hello", "demo:two"}));
}

TEST_F(CommandsTest, CallAndStatus) {
  Result length = Dock({"call", "StrLen", "\"MessagePad\""});
  ASSERT_EQ(length.status, 0) << length.err;
  EXPECT_EQ(length.out, "10\n");

  Result json = Dock({"--json", "call", "StrLen", "\"Zoë\""});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out)["result"], 3);

  Result unknown = Dock({"call", "NoSuchFunction", "1", "'x", "[1, 2]", "{a: \"b\"}"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(Has(unknown.err, "calling NoSuchFunction failed: the Newton refused: undefined global function (-48808, -98606)"))
      << unknown.err;

  Result bad = Offline({"call", "StrLen", "[1, 2"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Has(bad.err, "is not valid NewtonScript")) << bad.err;

  Result seconds = Dock({"call", "TimeInSeconds"});  // no arguments: an empty array is sent
  ASSERT_EQ(seconds.status, 0) << seconds.err;
  EXPECT_TRUE(std::regex_match(seconds.out, std::regex("[0-9]+\n"))) << seconds.out;

  Result status = Dock({"status", "Backing up..."});
  ASSERT_EQ(status.status, 0) << status.err;
  bool seen = false;
  for (const std::string& line : device_log()) seen = seen || Has(line, "stat");
  EXPECT_TRUE(seen);
}

TEST_F(CommandsTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* in_out;
    const char* in_err;
  } cases[] = {
      {{"--help"}, 0, "backup", ""},
      {{"backup", "--help"}, 0, "--resume", ""},
      {{"restore", "--help"}, 0, "--dry-run", ""},
      {{"export", "--help"}, 0, "--format", ""},
      {{}, 2, "", "A subcommand is required"},
      {{"frobnicate"}, 2, "", "frobnicate"},
      {{"info", "--port", "70000"}, 2, "", "--port"},
      {{"export", "a", "b", "--format", "pdf"}, 2, "", "--format"},
      {{"backup"}, 2, "", "DIR"},
      {{"--password", "canary-77", "info"}, 2, "", "--password-prompt"},
      {{"--password=canary-77", "info"}, 2, "", "DIL2_PASSWORD"},
      // A path that starts with a slash is an argument on Windows too, not an option.
      {{"export", "/no/such/backup", "-", "--format", "text"}, 1, "", "holds no backup"},
  };
  for (const Case& c : cases) {
    Result r = Offline(c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_TRUE(Has(r.out, c.in_out)) << what << r.out;
    EXPECT_TRUE(Has(r.err, c.in_err)) << what << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "canary")) << what;
  }
}

// A Newton that speaks MNP inside TCP (as the Newton emulator does) docks on the same port.
TEST_F(CommandsTest, MnpInsideTcpIsTakenAsItComes) {
  sim::SimulatorOptions o = SmallDevice();
  o.mnp.enabled = true;
  o.mnp.retransmit_after = std::chrono::milliseconds(300);
  o.mnp.retries = 20;
  NewDevice(o);
  Result r = Dock({"--json", "soups"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out).size(), 4u);
  EXPECT_EQ(r.device_end, sim::SessionEnd::kDisconnected);
}

TEST_F(CommandsTest, NoDeviceIsAConnectionFailure) {
  Result r = Offline({"info", "--port", std::to_string(FreePort()), "--wait", "1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Has(r.err, "no Newton connected within 1 s")) << r.err;
}

// A Newton with a password: none given is explained, the right one works, and it shows nowhere.
TEST_F(CommandsTest, PasswordFromTheEnvironment) {
  const std::string canary = "canary-Secret-42";
  sim::SimulatorOptions o = SmallDevice();
  o.password = canary;
  NewDevice(o);
  Result none = Dock({"info"});
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(Has(none.err, "the Newton asks for a password and none was given")) << none.err;
  EXPECT_TRUE(Has(none.err, "--password-prompt")) << none.err;
  EXPECT_TRUE(Has(none.err, "DIL2_PASSWORD")) << none.err;

  SetVariable("DIL2_PASSWORD", canary);
  Result right = Dock({"--json", "info"});
  EXPECT_EQ(right.status, 0) << right.err;
  for (const Result* r : {&none, &right}) {
    EXPECT_FALSE(Has(r->out + r->err, canary));
  }
  for (const std::string& line : device_log()) EXPECT_FALSE(Has(line, canary)) << line;
}

// --json export gives a summary: on standard output beside a file, on standard error when the
// export itself goes to standard output.
TEST_F(CommandsTest, JsonExportSummary) {
  const std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  Result file = Offline({"--json", "export", dir, Path("names.vcf"), "--format", "vcard"});
  ASSERT_EQ(file.status, 0) << file.err;
  Json j = Json::parse(file.out);
  EXPECT_EQ(j["soup"], "Names");
  EXPECT_EQ(j["entries"], 12);
  EXPECT_EQ(j["exported"], 12);
  EXPECT_EQ(j["left_out"], Json::array());
  Result out = Offline({"--json", "export", dir, "-", "--format", "text"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Has(out.out, "== ")) << out.out;
  size_t summary = out.err.rfind("\n{");  // after the warning of what the text does not show
  ASSERT_NE(summary, std::string::npos) << out.err;
  EXPECT_EQ(Json::parse(out.err.substr(summary))["exported"], 15);
}

// A password given to a Newton that has none is named as such, not as a wrong password.
TEST_F(CommandsTest, PasswordGivenToANewtonWithoutOne) {
  SetVariable("DIL2_PASSWORD", "canary-Given-7");
  Result r = Dock({"info"});
  SetVariable("DIL2_PASSWORD", "");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "the Newton has no password, but one was given (in DIL2_PASSWORD): connect without one (-98416)"))
      << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "canary"));
}

// A listening address the machine cannot use fails the connection with the library's own code and
// its words: the pipe's Error is read once the call has run, so it is never the 0 from before it.
TEST_F(CommandsTest, UnusableListeningAddressGivesItsCode) {
  // 203.0.113.7 is a documentation address that no machine has as its own.
  for (const char* address : {"203.0.113.7", "not-an-address"}) {
    SetVariable("DIL2_TCP_ADDRESS", address);
    Result r = Offline({"info", "--port", std::to_string(FreePort()), "--wait", "1", "--timeout", "1"});
    EXPECT_EQ(r.status, 3) << address << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("(opening TCP port [0-9]+|listening) failed: (.+) \\((-[1-9][0-9]*)\\)")))
        << address << r.err;
    EXPECT_EQ(m[2].str(), CodeMeaning(std::stoi(m[3].str()))) << address << r.err;
    EXPECT_FALSE(Has(r.err, "unknown error")) << address << r.err;
  }
}

// The owner mistypes the password on the Newton: the desktop asks again, and the second try docks.
TEST_F(CommandsTest, OwnerEntersThePasswordAgain) {
  sim::SimulatorOptions o = SmallDevice();
  o.password = "Newton";
  o.password_entries = {"Newtno", "Newton"};
  NewDevice(o);
  SetVariable("DIL2_PASSWORD", "Newton");
  Result again = Dock({"info"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "Owner: Ada Lovelace")) << again.out;
  EXPECT_EQ(again.device_end, sim::SessionEnd::kDisconnected);
  int asked = 0;
  for (const std::string& line : device_log()) asked += Has(line, "the desktop asks for the password again");
  EXPECT_EQ(asked, 1);

  // An owner who never gets it right: the device gives up, and the tool says so with the code.
  o.password_entries = {"Newtno"};
  NewDevice(o);
  Result wrong = Dock({"info"});
  EXPECT_EQ(wrong.status, 3) << wrong.err;
  EXPECT_TRUE(Has(wrong.err, "the Newton did not accept the password")) << wrong.err;
  EXPECT_TRUE(std::regex_search(wrong.err, std::regex("failed: .+ \\(-[1-9][0-9]*(, -98606)?\\)"))) << wrong.err;
  EXPECT_FALSE(Has(wrong.out + wrong.err, "Newtno"));
}

}  // namespace
}  // namespace dock

namespace dock {
namespace {

// A value that contains itself, or shares parts so often that it would be huge as a tree, is
// refused when it is written as JSON, not followed without end.
TEST(ValuesAsJson, SelfContainingAndHugelySharedValuesAreRefused) {
  Varnel v(RealPlugin());
  host::Ref session = v.OfflineSession();
  Bytes shared = {2};
  for (int i = 0; i < 25; ++i) shared.insert(shared.end(), {5, 2});  // [next, next] 25 times over
  shared.insert(shared.end(), {5, 2, 10, 10});
  for (int i = 24; i >= 0; --i) shared.insert(shared.end(), {9, static_cast<uint8_t>(i + 1)});
  const Bytes cases[] = {
      {2, 5, 1, 9, 0},  // an array whose only element is itself
      shared,
  };
  for (const Bytes& nsof : cases) {
    host::Ref value;
    try {
      value = v.Unflatten(session, nsof);
    } catch (const Failure&) {
      continue;  // the library refused it already
    }
    EXPECT_THROW(v.ToJson(value), Failure);
  }
}

}  // namespace
}  // namespace dock
