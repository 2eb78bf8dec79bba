// The owner's Install Package against scripted desktops: the captured Mac session byte for byte,
// the Windows form, cancelling mid-transfer, a second browse, refusals, and the plan's text.
#include <gtest/gtest.h>

#include <thread>

#include "dock/mnp_desktop.h"
#include "dock/scripted_desktop.h"

namespace sim::testing {
namespace {

using std::chrono::milliseconds;

// A whole packet as it travelled, from a reply.
Bytes Wire(const Reply& r) {
  // The length field counts the data alone, while the packet is padded to a multiple of four. The
  // header is 16 bytes, so padding the whole pads the data alike: 11 data bytes make 27, then 28
  // with one zero.
  Bytes b = Cat({Hex("6E657774646F636B"), Long(r.command), Long(static_cast<uint32_t>(r.data.size())), r.data});
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

Bytes PackageOfSize(const std::string& name, size_t size) {
  // An empty payload shows what the package costs without content, and the payload fills the rest.
  // The size must be at least that cost, or the unsigned subtraction wraps to a huge payload. The
  // result is exact only while the overhead stays the same for a longer payload, which the Mac
  // session test checks for 2488 bytes.
  size_t fixed = MakePackage(name, {}).size();
  Bytes payload(size - fixed);
  // The pattern runs 7, 38, 69 and so on and repeats after 256 bytes, so a lost or doubled byte
  // shows when packages are compared.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31 + 7);
  return MakePackage(name, payload);
}

// Steps that don't parse are reported as a test failure with the parser's message, yet the options
// are still returned and the test goes on.
SimulatorOptions OwnerDevice(const char* steps, bool disconnect = true) {
  SimulatorOptions o = SmallDevice();
  std::string message;
  EXPECT_TRUE(ParseBrowse(steps, &o.browse, &message)) << message;
  o.browse.owner_pause = milliseconds(20);
  o.browse.disconnect_when_done = disconnect;
  return o;
}

// Empty bytes mean that the name alone decides, which lets a test assert that nothing under that
// name was left behind.
bool Installed(Simulator& sim, const std::string& name, const Bytes& bytes) {
  bool found = false;
  sim.WithDevice([&](Device& d) {
    for (const auto& store : d.stores())
      for (const Package& p : store->packages) found = found || (p.name == name && (bytes.empty() || p.bytes == bytes));
  });
  return found;
}

// The desktop half of the captured session (a MessagePad 2x00 and a Mac desktop), and the
// device's half checked against the capture.
TEST(OwnerBrowse, CapturedMacSessionByteForByte) {
  SimulatorThread s(OwnerDevice("pick:test.pkg"));
  ScriptedDesktop& d = s.desktop();
  // Type 0 gives the Mac form: after the accepted rtbr the device asks for dpth at once, where the
  // Windows test, which leaves the type at its default, sees gdev and gflt first.
  d.desktop_type = 0;
  d.icons = 0x2D;  // as the captured desktop offered: backup, install, import, keyboard
  ASSERT_TRUE(d.Dock());
  d.SendBytes(Hex("6E657774 646F636B 6F70646E 00000000"));  // opdn
  // The data is an NSOF stream: version 02, then a symbol (07) of 8 letters, packages. That is 3 +
  // 8 = 11 bytes, the 0B of the header, and one zero pads it.
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 72746272 0000000B 02070870 61636B61 67657300"));
  d.SendBytes(Hex("6E657774 646F636B 64726573 00000004 00000000"));
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 64707468 00000000"));
  // An array of four frames with name and type. After the first frame the slot names go as back
  // references, 09 02 and 09 03. Small integers are shifted left by two bits, so 00 0C is type 3
  // for "/" and 00 08 is type 2 for a folder.
  d.SendBytes(Hex("6E657774 646F636B 70617468 00000065 02050406 0207046E 616D6507 04747970 65081800 4D006100 63004200"
                  "6F006F00 6B002000 50007200 6F000000 00060209 02090308 04002F00 00000C06 02090209 03080C00 55007300"
                  "65007200 73000000 08060209 02090308 0A006D00 61007400 74000000 08000000"));
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 6766696C 00000000"));
  // The captured listing's first element and the package's, as they were sent.
  d.Send("file", Hex("02 05 02 06 02 07 04 6E616D65 07 04 74797065 08 0C 004D00750073006900630000 00 08"
                     "06 02 09 02 09 03 08 12 0074006500730074002E0070006B00670000 00 04"));
  // The pick sends the bare name: 3 bytes of NSOF lead-in and 18 of UTF-16, eight characters and
  // the terminator, give 21, or 0x15.
  EXPECT_EQ(Wire(d.Receive()),
            Hex("6E657774 646F636B 6766696E 00000015 02081200 74006500 73007400 2E007000 6B006700 00000000"));
  // The size slot is 00 FF 000026E0. 0x26E0 is 9952, and without the two tag bits 9952 / 4 = 2488,
  // the size of the package sent below.
  d.SendBytes(Hex("6E657774 646F636B 66696E66 00000085 02060607 046B696E 64070473 697A6507 07637265 61746564 07086D6F"
                  "64696669 65640704 70617468 07046963 6F6E082E 0049006E 00730074 0061006C 006C0065 00720020 0066006C"
                  "00610074 00200070 00610063 006B0061 00670065 000000FF 000026E0 00FF0E92 274400FF 0F14C0A0 08120074"
                  "00650073 0074002E 0070006B 00670000 0A000000"));
  EXPECT_EQ(Wire(d.Receive()),
            Hex("6E657774 646F636B 6C70666C 00000015 02081200 74006500 73007400 2E007000 6B006700 00000000"));
  d.SendBytes(Hex("6E657774 646F636B 73646566 00000000"));  // sdef
  // sdef gets a zero dres of its own before the package is sent; the same answer after lpkg then
  // stands for the install.
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 64726573 00000004 00000000"));
  Bytes package = PackageOfSize("test", 2488);
  ASSERT_EQ(package.size(), 2488u);
  d.Send("lpkg", package);
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 64726573 00000004 00000000"));  // installed
  EXPECT_EQ(d.Receive().command, Cmd("disc"));  // the owner is done
  EXPECT_EQ(s.Join(), SessionEnd::kOwnerDisconnected);
  EXPECT_TRUE(Installed(s.sim(), "test", package));
  std::vector<BrowseOutcome> out = s.sim().browse_outcomes();
  // The browse that a pick sets off is recorded as an outcome of its own, ahead of the pick. In
  // its listing the entry of type 2 gets a slash, so Music/ is a folder and test.pkg a file.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].step, "browse");
  EXPECT_EQ(out[0].path, (std::vector<std::string>{"MacBook Pro", "/", "Users", "matt"}));
  EXPECT_EQ(out[0].listing, (std::vector<std::string>{"Music/", "test.pkg"}));
  EXPECT_TRUE(out[1].ok) << out[1].detail;
  EXPECT_EQ(out[1].detail, "installed test (2488 bytes)");
}

// The Windows form: drives and filters first, paths of strings from the drive root, sdrv.
TEST(OwnerBrowse, WindowsFormIntoUpDriveCancel) {
  SimulatorThread s(OwnerDevice("into:Games,up,up,drive,cancel"));
  ScriptedDesktop& d = s.desktop();
  ASSERT_TRUE(d.Dock());
  d.Send("opdn");
  EXPECT_EQ(d.Receive().command, Cmd("rtbr"));
  d.Send("dres", Long(0));
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 67646576 00000000"));
  // One drive, named C: without a backslash. The sdrv below returns the name in this form, while
  // the paths start from the root with its backslash.
  d.SendBytes(Hex("6E657774 646F636B 64657673 0000001F 02050106 0207046E 616D6507 08646973 6B747970 65080600 43003A00 00000400"));
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 67666C74 00000000"));
  d.SendBytes(Hex("6E657774 646F636B 66696C74 00000002 020A0000"));  // no filters
  EXPECT_EQ(d.Receive().command, Cmd("dpth"));
  d.SendBytes(Hex("6E657774 646F636B 70617468 00000039 02050206 0207046E 616D6507 04747970 65080800 43003A00 5C000000"
                  "08060209 02090308 12005000 61006300 6B006100 67006500 73000000 08000000"));
  EXPECT_EQ(d.Receive().command, Cmd("gfil"));
  // Builds the data of a file reply from name and type pairs; 2 marks a folder and 1 a file.
  auto listing = [](std::vector<std::pair<const char*, int>> items) {
    Value a = Value::Array();
    for (auto& [name, type] : items)
      a.items().push_back(Value::Frame().With("name", Value::String(name)).With("type", Value::Int(type)));
    return Nsof(a);
  };
  d.Send("file", listing({{"Games", 2}, {"Notes.pkg", 1}}));
  Reply into = d.Receive();
  EXPECT_EQ(into.command, Cmd("spth"));
  // spth carries the whole path from the drive root as plain strings, not just the folder stepped
  // into. Its answer is already a listing, so no gfil follows it.
  EXPECT_EQ(into.Object(), Value::Array({Value::String("C:\\"), Value::String("Packages"), Value::String("Games")}));
  d.Send("file", listing({{"Solitaire.pkg", 1}}));
  Reply up = d.Receive();
  EXPECT_EQ(up.Object(), Value::Array({Value::String("C:\\"), Value::String("Packages")}));
  d.Send("file", listing({{"Games", 2}, {"Notes.pkg", 1}}));
  // The second up leaves the root alone in the array: 3 bytes for the version and an array of one,
  // 2 for the string's tag and length, 8 for three characters and the terminator make 13, or 0x0D.
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 73707468 0000000D 02050108 08004300 3A005C00 00000000"));  // the root
  d.Send("file", listing({{"Packages", 2}}));
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 73647276 00000009 02080600 43003A00 00000000"));  // sdrv "C:"
  // sdrv is answered with a new path rather than a listing, so the device has to ask for the files
  // with gfil.
  d.Send("path", Nsof(Value::Array({Value::Frame().With("name", Value::String("C:\\")).With("type", Value::Int(2))})));
  EXPECT_EQ(d.Receive().command, Cmd("gfil"));
  d.Send("file", listing({}));  // an empty folder
  EXPECT_EQ(Wire(d.Receive()), Hex("6E657774 646F636B 6F706361 00000000"));  // opca
  d.Send("ocaa");
  EXPECT_EQ(d.Receive().command, Cmd("disc"));
  EXPECT_EQ(s.Join(), SessionEnd::kOwnerDisconnected);
  std::vector<BrowseOutcome> out = s.sim().browse_outcomes();
  // One outcome for opening the browse and one for each of the five steps.
  ASSERT_EQ(out.size(), 6u);
  for (const BrowseOutcome& o : out) EXPECT_TRUE(o.ok) << o.step << ": " << o.detail;
  EXPECT_EQ(out[1].listing, (std::vector<std::string>{"Solitaire.pkg"}));
  EXPECT_EQ(out[1].path, (std::vector<std::string>{"C:\\", "Packages", "Games"}));
  EXPECT_TRUE(out[4].listing.empty());
}

// In the Mac form the element after the desktop goes as {name, whichVol}.
TEST(OwnerBrowse, MacPathUpToTheVolume) {
  SimulatorThread s(OwnerDevice("up,cancel"));
  ScriptedDesktop& d = s.desktop();
  d.desktop_type = 0;
  ASSERT_TRUE(d.Dock());
  d.Send("opdn");
  EXPECT_EQ(d.Receive().command, Cmd("rtbr"));
  d.Send("dres", Long(0));
  EXPECT_EQ(d.Receive().command, Cmd("dpth"));
  Value path = Value::Array();
  // Type 0 is the desktop itself, 3 the volume and 2 a folder. Going up drops matt, so three
  // elements remain in the spth below.
  for (auto [name, type] : std::vector<std::pair<const char*, int>>{{"MacBook Pro", 0}, {"/", 3}, {"Users", 2}, {"matt", 2}})
    path.items().push_back(Value::Frame().With("name", Value::String(name)).With("type", Value::Int(type)));
  d.Send("path", Nsof(path));
  EXPECT_EQ(d.Receive().command, Cmd("gfil"));
  d.Send("file", Nsof(Value::Array()));
  // The desktop's name goes as a string, the volume as a frame with name "/" and whichVol 0, and
  // Users as a plain string again. With the lead-in that is 3 + 26 + 26 + 14 = 69 bytes, or 0x45.
  EXPECT_EQ(Wire(d.Receive()),
            Hex("6E657774 646F636B 73707468 00000045 02050308 18004D00 61006300 42006F00 6F006B00 20005000 72006F00"
                "00060207 046E616D 65070877 68696368 566F6C08 04002F00 00000008 0C005500 73006500 72007300 00000000"));
  d.Send("file", Nsof(Value::Array()));
  EXPECT_EQ(d.Receive().command, Cmd("opca"));
  d.Send("ocaa");
  EXPECT_EQ(d.Receive().command, Cmd("disc"));
  EXPECT_EQ(s.Join(), SessionEnd::kOwnerDisconnected);
}

// Cancels the transfer of one package after 1000 bytes, then browses again and installs another.
void CancelThenInstall(Simulator& sim, ScriptedDesktop& d) {
  d.desktop_type = 0;
  ASSERT_TRUE(d.Dock());
  d.Send("opdn");
  FolderDesktop desk(d);
  desk.files["Big.pkg"] = PackageOfSize("Big", 20000);
  desk.files["Small.pkg"] = PackageOfSize("Small", 700);
  EXPECT_TRUE(desk.Serve());
  EXPECT_EQ(desk.cancels_mid_transfer, 1);
  // The first transfer ends with opca in place of dres. No plan step asks for the second browse:
  // the next pick opens it with a new rtbr, and the dres after its lpfl confirms the install.
  std::vector<std::string> expected = {"rtbr", "dpth", "gfil", "gfin", "lpfl", "opca",
                                       "rtbr", "dpth", "gfil", "gfin", "lpfl", "dres", "disc"};
  EXPECT_EQ(desk.got, expected);
  EXPECT_FALSE(Installed(sim, "Big", {}));
  EXPECT_TRUE(Installed(sim, "Small", desk.files["Small.pkg"]));
  std::vector<BrowseOutcome> out = sim.browse_outcomes();
  // Two browses and two picks; cancel-after belongs to its pick and has no outcome of its own. A
  // cancel that the plan asked for counts as ok.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[1].ok);
  EXPECT_EQ(out[1].detail, "cancelled after 1000 of 20000 bytes");
  EXPECT_TRUE(out[3].ok) << out[3].detail;
}

TEST(OwnerBrowse, CancelMidTransferThenBrowseAgainAndInstall) {
  SimulatorThread s(OwnerDevice("pick:Big.pkg,cancel-after:1000,pick:Small.pkg"));
  CancelThenInstall(s.sim(), s.desktop());
  EXPECT_EQ(s.Join(), SessionEnd::kOwnerDisconnected);
}

TEST(OwnerBrowse, CancelMidTransferOverMnp) {
  SimulatorOptions o = OwnerDevice("pick:Big.pkg,cancel-after:1000,pick:Small.pkg");
  o.mnp.enabled = true;
  o.mnp.retransmit_after = milliseconds(60);
  o.mnp.retries = 40;
  Simulator sim(o);
  MemoryLink link;
  // Written by the serving thread and read after join, which orders the two. The starting value
  // differs from the expected one, so a result that was never stored would not pass.
  SessionEnd end = SessionEnd::kStopped;
  std::thread serving([&] { end = sim.Serve(link.device()); });
  {
    // The block destroys the MNP and Dock ends before the link under them is closed.
    MnpDesktop mnp(link.desktop());
    ScriptedDesktop dock(mnp);
    // EXPECT rather than ASSERT: returning from here would destroy the thread while it is still
    // joinable, and that terminates the program.
    EXPECT_TRUE(mnp.Open());
    CancelThenInstall(sim, dock);
    // Gives the link time to deliver what follows the device's disc before device_ld_ is looked
    // at.
    mnp.Pump(milliseconds(30));
    EXPECT_TRUE(mnp.device_ld_);
  }
  link.desktop().Close(CloseMode::kEnd);
  serving.join();
  EXPECT_EQ(end, SessionEnd::kOwnerDisconnected);
}

// Each case makes one step fail, and the owner then drops the rest of the plan and disconnects. A
// refusal by the desktop's code leads straight to disc, while a failure the device finds itself in
// an open browse sends opca first.
TEST(OwnerBrowse, RefusalsEndThePlan) {
  struct Case {
    const char* name;
    const char* steps;
    // 0x21 lacks the bits 0x0C that the Mac session's 0x2D has besides, and the device then sends
    // no rtbr at all; 63 sets the six low bits.
    uint32_t icons;
    // Zero refuses nothing. Another value is the desktop's answer to rtbr or to lpfl, and it comes
    // back as the code of the outcome.
    int32_t refuse_browse, refuse_pick;
    bool malformed_path;
    std::vector<std::string> sent;  // the device's commands
    int32_t code;                   // the failed step's
  } cases[] = {
      {"no Install button", "pick:A.pkg", 0x21, 0, 0, false, {"disc"}, 0},
      {"browse refused", "pick:A.pkg", 63, -28031, 0, false, {"rtbr", "disc"}, -28031},
      {"file gone at lpfl", "pick:A.pkg,pick:A.pkg", 63, 0, -28105, false,
       {"rtbr", "dpth", "gfil", "gfin", "lpfl", "disc"}, -28105},
      {"not listed", "into:Nowhere,pick:A.pkg", 63, 0, 0, false, {"rtbr", "dpth", "gfil", "opca", "disc"}, 0},
      {"path of integers", "pick:A.pkg", 63, 0, 0, true, {"rtbr", "dpth", "opca", "disc"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorThread s(OwnerDevice(c.steps));
    ScriptedDesktop& d = s.desktop();
    d.desktop_type = 0;
    d.icons = c.icons;
    ASSERT_TRUE(d.Dock());
    d.Send("opdn");
    FolderDesktop desk(d);
    desk.files["A.pkg"] = PackageOfSize("A", 600);
    desk.refuse_browse = c.refuse_browse;
    desk.refuse_pick = c.refuse_pick;
    desk.malformed_path = c.malformed_path;
    EXPECT_TRUE(desk.Serve());
    EXPECT_EQ(desk.got, c.sent);
    EXPECT_EQ(s.Join(), SessionEnd::kOwnerDisconnected);
    std::vector<BrowseOutcome> out = s.sim().browse_outcomes();
    // back() on an empty vector is undefined, so this check has to stop the test first. The last
    // outcome is the failed step: in the case with two picks, the second is not tried.
    ASSERT_FALSE(out.empty());
    EXPECT_FALSE(out.back().ok);
    EXPECT_EQ(out.back().code, c.code) << out.back().detail;
    EXPECT_FALSE(Installed(s.sim(), "A", {}));
  }
}

// The owner starts only once the desktop has ended its operation, and again after its dsnc.
TEST(OwnerBrowse, WaitsForTheDesktopsOperationToEnd) {
  SimulatorThread s(OwnerDevice("cancel"));
  ScriptedDesktop& d = s.desktop();
  ASSERT_TRUE(d.Dock());  // ends with dsnc
  // 200 ms is ten times the owner's pause of 20 ms, so an owner who had started would be heard.
  EXPECT_FALSE(d.Receive(milliseconds(200)).ok);
  d.Send("opdn");
  // A dsnc right behind opdn takes the go-ahead back; rtbr comes after the next opdn, which no
  // dsnc follows.
  d.Send("dsnc");
  EXPECT_FALSE(d.Receive(milliseconds(200)).ok);
  d.Send("opdn");
  EXPECT_EQ(d.Receive().command, Cmd("rtbr"));
  d.Send("dres", Long(0));
  d.Send("disc");  // the desktop leaves in the middle
  // A disc from the desktop ends the session as kDisconnected, which tells it apart from the
  // owner's own leaving.
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
}

// Accepted plans must come back from Text() exactly as written. A colon inside an argument
// survives, as in drive:C: and info:a:b. The mark ! goes with into and pick but not with up, and
// cancel-after is refused when it stands alone.
TEST(BrowsePlanText, Forms) {
  struct Case {
    const char* text;
    const char* written;  // null: refused
  } cases[] = {
      {"into:games,pick:Solitaire.pkg", "into:games,pick:Solitaire.pkg"},
      {"pick:Big.pkg,cancel-after:4096,up,drive,drive:C:,info:a:b,wait:50,cancel",
       "pick:Big.pkg,cancel-after:4096,up,drive,drive:C:,info:a:b,wait:50,cancel"},
      {"into!:..,pick!:CON", "into!:..,pick!:CON"},
      {"", nullptr},
      {"into:", nullptr},
      {"up:1", nullptr},
      {"cancel-after:10", nullptr},
      {"pick:a,cancel-after:x", nullptr},
      {"wait:-1", nullptr},
      {"up!", nullptr},
      {"dance", nullptr},
      {"pick:a,,up", nullptr},
  };
  for (const Case& c : cases) {
    BrowsePlan plan;
    std::string message;
    bool ok = ParseBrowse(c.text, &plan, &message);
    EXPECT_EQ(ok, c.written != nullptr) << c.text << ": " << message;
    if (!ok) {
      // The message has to name the browse step even when the plan is empty.
      EXPECT_NE(message.find("browse step"), std::string::npos) << message;
      continue;
    }
    std::string written;
    for (const BrowseStep& step : plan.steps) written += (written.empty() ? "" : ",") + step.Text();
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
}  // namespace sim::testing
