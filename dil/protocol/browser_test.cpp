// The Newton's browser over a package folder, served while the session idles: the captured
// exchange of a real Newton replayed, the Windows form, folders, cancels, and hostile requests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "browse_test_util.h"
#include "dil2.h"
#include "dil2_ext.h"
#include "pd_test_fixture.h"
#include "scripted_device_test_util.h"

namespace {

using dilproto::testing::Bytes;
using dilproto::testing::Contains;
using dilproto::testing::HandDevice;
using dilproto::testing::Hex;
using dilproto::testing::MakePackage;
using dilproto::testing::NsofString;
using dilproto::testing::PdTest;
using dilproto::testing::Pkt;
using dilproto::testing::PrintNsof;
using dilproto::testing::SplitPackets;
using dilproto::testing::TempFolder;
using dilproto::testing::WirePacket;

// Joins packets into one run of bytes, so that a search for the result also proves that nothing
// was written between them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The data is a flattened symbol: version byte 02, type 07, length 08, then the name.
// Browser::Browse wants a symbol here and grants 'packages' alone.
const Bytes kBrowsePackages = Pkt("rtbr", "02 07 08 'packages'");
// A result code of 0. It serves in both directions: as the desktop's grant of a browse, and as the
// Newton's own answer to 'sdef' or to a finished 'lpkg'.
const Bytes kOk = Pkt("dres", "00000000");

Bytes Request(const char* command, const std::string& name) { return Pkt(command, NsofString(name)); }

class BrowserTest : public PdTest {
 protected:
  // The folder and the log are set before Dock creates the session. The log lies beside the
  // package folder, not in it, so the folder holds just what a test puts there.
  void SetUp() override {
    PdTest::SetUp();
    log_ = folder_.path() + ".log";
    ASSERT_EQ(DILX_SetPackageFolder(folder_.path().c_str()), 0);
    ASSERT_EQ(DILX_SetBrowseLog(log_.c_str()), 0);
  }
  // The session goes first, while its settings still stand. The DILX settings take no session, so
  // without the resets they would carry over into the next test.
  void TearDown() override {
    if (session_ != 0) PD_Dispose(session_);
    DILX_SetPackageFolder(nullptr);
    DILX_SetDesktopType(-1);
    DILX_SetBrowseLog(nullptr);
    std::remove(log_.c_str());
    PdTest::TearDown();
  }

  // Docks in the given form and idles once: the desktop gives up control.
  void Dock(int32_t desktop_type) {
    // 0 is the Mac form and 1 the Windows form; Browser::mac() tests for 0, and with it the path
    // layout and the set of accepted commands change.
    ASSERT_EQ(DILX_SetDesktopType(desktop_type), 0);
    ASSERT_EQ(PD_CreateSession(&session_, &HandDevice::Read, &HandDevice::Available, &HandDevice::Write, &device_, ""), 0);
    handshake_ = SplitPackets(device_.written());
    seen_ = handshake_.size();
    // The first idle call writes 'opdn' by itself. Taking it here moves seen_ past it, so that a
    // later Ask finds its answer alone.
    std::vector<WirePacket> first = Idle(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].whole, Hex("6E657774 646F636B 6F70646E 00000000"));  // 'opdn'
  }

  // Idles once, then until the desktop has written `answers` more packets (or a generous number
  // of calls went by); gives those packets.
  std::vector<WirePacket> Idle(size_t answers, int* calls = nullptr) {
    // PD_Idle runs before the count is looked at, so Idle(0) still makes one call: that is how a
    // test lets the desktop take in a packet that deserves no answer. All new packets are
    // returned, even beyond `answers`, so a surplus one shows up in the caller's size check.
    std::vector<WirePacket> all;
    int n = 0;
    while (n < 2000) {
      EXPECT_EQ(PD_Idle(session_), 0);
      ++n;
      // With 4 packets already seen and one answer wanted, the loop ends once 5 are there. If they
      // do not come, the limit of 2000 calls ends it and the caller gets a shorter list.
      if (SplitPackets(device_.written()).size() >= seen_ + answers) break;
    }
    if (calls != nullptr) *calls = n;
    all = SplitPackets(device_.written());
    std::vector<WirePacket> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  // The Newton's request and the desktop's one answer to it.
  WirePacket Ask(const Bytes& request) {
    device_.Push(request);
    std::vector<WirePacket> got = Idle(1);
    // In the failure message, bytes 8 to 11 of the request are its command, just after the 8 bytes
    // of 'newtdock'.
    EXPECT_EQ(got.size(), 1u) << "for " << std::string(request.begin() + 8, request.begin() + 12);
    // An empty packet stands in for a missing answer, so the test goes on to fail its comparison
    // instead of reading past the end of the vector.
    return got.empty() ? WirePacket{} : got[0];
  }

  // The file is read anew at each call, so a test can look at the log midway and again later. A
  // file that cannot be opened reads as empty.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempFolder folder_;
  std::string log_;
  HandDevice device_;
  DILSession session_ = 0;
  std::vector<WirePacket> handshake_;
  // How many of the packets in device_.written() were already handed out; Idle returns those after
  // it and moves it on.
  size_t seen_ = 0;
};

// The slots of a frame, in order, each with a letter for its kind (s string, i integer, n nil).
std::string SlotKinds(const Bytes& nsof) {
  struct Reader {
    const Bytes* b;
    size_t pos;
  } r{&nsof, 0};
  // The lambda captures nothing, so that it converts to the plain function pointer FD_Unflatten
  // takes; its position travels through `user`. It gives 0 for a full read, the byte count for a
  // short one, and -1 when nothing is left.
  auto read = [](void* buffer, int32_t count, void* user) -> int32_t {
    auto* rd = static_cast<Reader*>(user);
    size_t n = std::min(rd->b->size() - rd->pos, static_cast<size_t>(count));
    std::copy_n(rd->b->begin() + static_cast<std::ptrdiff_t>(rd->pos), n, static_cast<uint8_t*>(buffer));
    rd->pos += n;
    return n == static_cast<size_t>(count) ? 0 : n > 0 ? static_cast<int32_t>(n) : -1;
  };
  DILRef f = FD_Unflatten(read, &r);
  std::string out;
  // Data that does not unflatten to a frame skips the loop and gives an empty string, which
  // matches no expected list of slots.
  for (int32_t i = 0; FD_IsFrame(f) && i < FD_GetLength(f); ++i) {
    DILRef v = FD_GetIndFrameSlot(f, i);
    out += std::string(FD_GetSymbol(FD_GetIndFrameSlotName(f, i))) + ":" +
           (FD_IsString(v) ? "s" : FD_IsInt(v) ? "i" : FD_IsNIL(v) ? "n" : "?") + " ";
  }
  FD_DeepDispose(f);
  return out;
}

// One install walks the browser through all its states: browsing, waiting for the answer to
// 'sdef', sending, waiting for the Newton's result, and idle again.
TEST_F(BrowserTest, CapturedMacExchangeIsAnsweredPacketForPacket) {
  Bytes package = MakePackage(2488);
  folder_.Write("test.pkg", package);
  folder_.MakeFolder("Music");
  folder_.Write("notes.txt", Bytes(100, 'x'));  // neither a folder nor a package: not listed
  Dock(0);
  // The handshake declared a Mac desktop and offered Install alone.
  ASSERT_GE(handshake_.size(), 3u);
  EXPECT_EQ(Bytes(handshake_[1].data.begin() + 4, handshake_[1].data.begin() + 8), Hex("00000000"));
  EXPECT_EQ(handshake_[2].whole, Pkt("wicn", "00000004"));

  // Neither 'helo' may be answered: Ask expects exactly one new packet, so a reply to either would
  // make the next check fail.
  device_.Push(Pkt("helo"));
  device_.Push(Pkt("helo"));
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);

  WirePacket path = Ask(Pkt("dpth"));
  EXPECT_EQ(path.command, "path");
  std::string printed = PrintNsof(path.data);
  // The computer's name differs from machine to machine, so the text around it is matched and the
  // name cut out. The opening `[{name: "` is 9 characters long, hence the 9 in substr below.
  size_t cut = printed.find("\", type: 0}, {name: \"Packages\", type: 3}]");
  ASSERT_NE(cut, std::string::npos) << printed;
  ASSERT_EQ(printed.rfind("[{name: \"", 0), 0u) << printed;
  // The bytes are laid out as the captured desktop's: one frame map, the slot names shared.
  std::string host = printed.substr(9, cut - 9);
  // substr(3) drops the version byte "02 ", which stands once at the head of a stream and not
  // before each object. In the second frame, 09 02 and 09 03 refer back to objects 2 and 3, the
  // symbols 'name' and 'type' (the array is 0, the first frame 1). Integers are shifted left by
  // two bits: 00 0C is 12, so type 3, a disk.
  Bytes expected_path = Hex("02 05 02 06 02 07 04 'name' 07 04 'type' " + NsofString(host).substr(3) +
                            " 00 00 06 02 09 02 09 03 " + NsofString("Packages").substr(3) + " 00 0C");
  EXPECT_EQ(path.data, expected_path);

  WirePacket files = Ask(Pkt("gfil"));
  EXPECT_EQ(files.command, "file");
  EXPECT_EQ(PrintNsof(files.data), "[{name: \"Music\", type: 2}, {name: \"test.pkg\", type: 1}]");
  // The package's element, byte for byte as in the capture.
  EXPECT_TRUE(Contains(files.data, Hex("06020902 09030812 00740065 00730074 002E0070 006B0067 00000004")));

  WirePacket info = Ask(Request("gfin", "test.pkg"));
  EXPECT_EQ(info.command, "finf");
  // The times depend on the run, so the slots are checked by name, order and kind, and only the
  // size and the path by value.
  EXPECT_EQ(SlotKinds(info.data), "kind:s size:i created:i modified:i path:s icon:n ");
  EXPECT_NE(PrintNsof(info.data).find("size: 2488,"), std::string::npos) << PrintNsof(info.data);
  EXPECT_NE(PrintNsof(info.data).find("path: \"Packages:test.pkg\""), std::string::npos);

  // Choosing a file does not start the transfer: the desktop first sends 'sdef' and waits. The
  // Newton's result 0 to that is what sets off 'lpkg'.
  EXPECT_EQ(Ask(Request("lpfl", "test.pkg")).whole, Pkt("sdef"));
  WirePacket lpkg = Ask(kOk);
  EXPECT_EQ(lpkg.command, "lpkg");
  EXPECT_EQ(lpkg.data, package);
  EXPECT_EQ(lpkg.whole.size(), 16 + package.size());  // 2,488 bytes need no padding
  device_.Push(kOk);  // the Newton installed it
  // The Newton's result ends the install without a reply; Browser::Finish writes to the log and
  // sends nothing.
  EXPECT_TRUE(Idle(0).empty());
  EXPECT_EQ(Log(), "browse\nsend\ttest.pkg\t2488\ninstalled\ttest.pkg\t0\n");

  // The Newton is idle again; its owner browses once more, in the folder left.
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  // Finish drops the package but leaves folders_ and at_desktop_ alone, so the path comes out the
  // same, byte for byte.
  EXPECT_EQ(Ask(Pkt("dpth")).data, expected_path);
}

TEST_F(BrowserTest, WindowsFormServesDrivesFiltersAndFolders) {
  folder_.MakeFolder("games");
  // 1001 is no multiple of 4, so three zero bytes must follow the package: 1001 + 3 = 1004. The
  // length in the header stays 1001, and the padding is no part of the data compared below.
  Bytes solitaire = MakePackage(1001, 9);
  folder_.Write("games/Solitaire.pkg", solitaire);
  Dock(1);
  EXPECT_EQ(Bytes(handshake_[1].data.begin() + 4, handshake_[1].data.begin() + 8), Hex("00000001"));
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  WirePacket devs = Ask(Pkt("gdev"));
  EXPECT_EQ(devs.command, "devs");
  EXPECT_EQ(PrintNsof(devs.data), "[{name: \"P:\", disktype: 1}]");
  // The data is the two bytes 02 0A, a flattened nil, and the length says 2; the last two zeros
  // are padding.
  EXPECT_EQ(Ask(Pkt("gflt")).whole, Hex("6E657774 646F636B 66696C74 00000002 020A0000"));  // 'filt' nil
  WirePacket path = Ask(Pkt("dpth"));
  // The printer escapes a backslash and so does the C++ literal: the four here stand for the
  // single one in P:\.
  EXPECT_EQ(PrintNsof(path.data), "[{name: \"P:\\\\\", type: 2}]");
  EXPECT_EQ(PrintNsof(Ask(Pkt("gfil")).data), "[{name: \"games\", type: 2}]");
  // 'sdrv' is answered with the path rather than a result code, and takes the drive with or
  // without its backslash.
  EXPECT_EQ(Ask(Pkt("sdrv", NsofString("P:"))).data, path.data);
  WirePacket games = Ask(Pkt("spth", "02 05 02 " + NsofString("P:\\").substr(3) + " " + NsofString("games").substr(3)));
  EXPECT_EQ(PrintNsof(games.data), "[{name: \"Solitaire.pkg\", type: 1}]");
  EXPECT_EQ(PrintNsof(Ask(Pkt("dpth")).data), "[{name: \"P:\\\\\", type: 2}, {name: \"games\", type: 2}]");
  // The filter chosen is not read: 'sflt' gets the listing of the current folder, just as 'gfil'
  // does.
  EXPECT_EQ(Ask(Pkt("sflt", "00000000")).data, games.data);
  EXPECT_NE(PrintNsof(Ask(Request("gfin", "Solitaire.pkg")).data).find("path: \"P:\\\\games\\\\Solitaire.pkg\""),
            std::string::npos);
  // The request holds a bare file name; the folder it is looked up in is the one the last accepted
  // 'spth' set.
  EXPECT_EQ(Ask(Request("lpfl", "Solitaire.pkg")).whole, Pkt("sdef"));
  WirePacket lpkg = Ask(kOk);
  EXPECT_EQ(lpkg.data, solitaire);
  EXPECT_EQ(lpkg.whole.size(), 16 + 1004u);  // padded to 4
  // Back up to the drive's root.
  EXPECT_EQ(PrintNsof(Ask(Pkt("spth", "02 05 01 " + NsofString("P:\\").substr(3))).data), "[{name: \"games\", type: 2}]");
}

TEST_F(BrowserTest, EmptyFolderListsAnEmptyArray) {
  Dock(0);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  // An empty folder is a valid listing and no error: 02 05 00 is an array of no elements, 3 bytes,
  // followed by one of padding.
  EXPECT_EQ(Ask(Pkt("gfil")).whole, Hex("6E657774 646F636B 66696C65 00000003 02050000"));
}

TEST_F(BrowserTest, IntoAFolderAndBackUpToTheDesktop) {
  folder_.MakeFolder("games/cards");
  folder_.Write("games/Chess.pkg", MakePackage(60));
  Dock(0);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  std::string host = PrintNsof(Ask(Pkt("dpth")).data);
  host = host.substr(9, host.find('"', 9) - 9);
  // The volume element as a frame with 'whichVol', the rest as strings.
  std::string volume = "06 02 07 04 'name' 07 08 'whichVol' " + NsofString("Packages").substr(3) + " 00 00";
  std::string into = "02 05 03 " + NsofString(host).substr(3) + " " + volume + " " + NsofString("games").substr(3);
  EXPECT_EQ(PrintNsof(Ask(Pkt("spth", into)).data), "[{name: \"cards\", type: 2}, {name: \"Chess.pkg\", type: 1}]");
  EXPECT_NE(PrintNsof(Ask(Pkt("dpth")).data).find("{name: \"games\", type: 2}]"), std::string::npos);
  // In the Mac form folders start at the third element. With just the computer and the volume none
  // is left, which means the root of the package folder.
  std::string up = "02 05 02 " + NsofString(host).substr(3) + " " + NsofString("Packages").substr(3);
  EXPECT_EQ(PrintNsof(Ask(Pkt("spth", up)).data), "[{name: \"games\", type: 2}]");
  // The desktop level holds the one volume.
  EXPECT_EQ(PrintNsof(Ask(Pkt("spth", "02 05 01 " + NsofString(host).substr(3))).data),
            "[{name: \"Packages\", type: 3, disktype: 1, whichVol: 0}]");
  EXPECT_EQ(PrintNsof(Ask(Pkt("dpth")).data), "[{name: \"" + host + "\", type: 0}]");
  // FFFF9237 is -28105, kNewtonFileNotFound. At the desktop level NameIn refuses before any file
  // is looked up.
  EXPECT_EQ(Ask(Request("lpfl", "Chess.pkg")).whole, Pkt("dres", "FFFF9237"));  // no file at the desktop level
}

TEST_F(BrowserTest, FileGoneBeforeLoadIsNotFoundAndNothingIsSent) {
  folder_.Write("gone.pkg", MakePackage(300));
  Dock(1);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  EXPECT_EQ(PrintNsof(Ask(Pkt("gfil")).data), "[{name: \"gone.pkg\", type: 1}]");
  // The file goes after it was listed. LoadFile reads it when asked and only then sends 'sdef', so
  // a stale listing leads to an error code and not to a half-begun install.
  folder_.Remove("gone.pkg");
  EXPECT_EQ(Ask(Request("lpfl", "gone.pkg")).whole, Pkt("dres", "FFFF9237"));
  EXPECT_FALSE(Contains(device_.written(), Hex("'lpkg'")));
  EXPECT_NE(Log().find("refused\tgone.pkg"), std::string::npos);
}

TEST_F(BrowserTest, CancelDuringTheTransferStopsItAndTheDesktopMayCallAgain) {
  Bytes big = MakePackage(300 * 1024);
  folder_.Write("big.pkg", big);
  Dock(1);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  EXPECT_EQ(Ask(Request("lpfl", "big.pkg")).whole, Pkt("sdef"));
  // The owner taps Stop once some of the package has come.
  size_t before = device_.written().size();
  // The mark lies 2000 package bytes beyond the 16-byte header. While writes are quick the pieces
  // double, 256, 512, 1024, 2048, so the fourth passes it (3840 in all). The cancel is then found
  // by the poll between two pieces.
  device_.OnWritten(before + 16 + 2000, [this] { device_.Push(Pkt("opca")); });
  device_.Push(kOk);
  // The raw bytes are searched, not split into packets: the 'lpkg' header still announces 307200
  // bytes, so by that length 'ocaa' would count as package data.
  for (int i = 0; i < 50 && !Contains(device_.written(), Pkt("ocaa")); ++i) ASSERT_EQ(PD_Idle(session_), 0);
  ASSERT_TRUE(Contains(device_.written(), Pkt("ocaa")));
  EXPECT_LT(device_.written().size(), before + 16 + big.size());  // the rest was not sent
  EXPECT_NE(Log().find("cancelled\tbig.pkg"), std::string::npos);
  // The desktop takes control again for its own call.
  size_t now = device_.written().size();
  // The answer is due after 32 bytes, two empty packets of 16: 'dsnc', with which the desktop
  // takes control back, and 'gsto'. The stores come as an empty array.
  device_.OnWritten(now + 32, [this] { device_.Push(Pkt("stor", "02 05 00")); });
  DILRef stores = kDILRefNil;
  ASSERT_EQ(PD_GetAllStores(session_, &stores), 0);
  FD_Dispose(stores);
  Bytes tail(device_.written().begin() + static_cast<std::ptrdiff_t>(now), device_.written().end());
  EXPECT_EQ(tail, Hex("'newtdock' 'dsnc' 00000000 'newtdock' 'gsto' 00000000"));
  // Idle ends the desktop's operation again.
  now = device_.written().size();
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(Bytes(device_.written().begin() + static_cast<std::ptrdiff_t>(now), device_.written().end()), Pkt("opdn"));
}

TEST_F(BrowserTest, TransferRunsAcrossSeveralIdleCallsAndDesktopCallsWaitForIt) {
  // Even at the largest piece, 16 KiB, 1 MiB takes 64 writes, and Continue looks at its deadline
  // after each of them but the last. Slowed writes therefore spread the transfer over several idle
  // calls.
  Bytes big = MakePackage(1 << 20);
  folder_.Write("big.pkg", big);
  Dock(1);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  DILRef stores = kDILRefNil;
  // Any browser state but idle counts as busy. The refused call must also write nothing, or the
  // next Ask would see two packets.
  EXPECT_EQ(PD_GetAllStores(session_, &stores), kDILErrNewtonBusy);  // the Newton's browser is open
  EXPECT_EQ(Ask(Request("lpfl", "big.pkg")).whole, Pkt("sdef"));
  device_.SlowWrites(2);
  device_.Push(kOk);
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(PD_GetAllStores(session_, &stores), kDILErrNewtonBusy);  // part of the package is out
  int calls = 0;
  std::vector<WirePacket> got = Idle(1, &calls);
  ASSERT_EQ(got.size(), 1u);
  // Equal data shows that the pieces join without gap or repeat and that the refused desktop call
  // left no bytes among them.
  EXPECT_EQ(got[0].data, big);
  EXPECT_GT(calls, 1);  // each idle call sent only part of it
  device_.Push(Pkt("dres", "FFFFD75F"));  // -10401: the Newton could not install it
  // A failed install gets no reply either; the Newton's code goes to the log as it came.
  EXPECT_TRUE(Idle(0).empty());
  EXPECT_NE(Log().find("failed\tbig.pkg\t-10401"), std::string::npos);
}

TEST_F(BrowserTest, RequestDuringTheTransferWaitsForTheWholePackage) {  // a listing went out inside 'lpkg'
  Bytes big = MakePackage(1 << 20);
  folder_.Write("big.pkg", big);
  Dock(1);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  EXPECT_EQ(Ask(Request("lpfl", "big.pkg")).whole, Pkt("sdef"));
  size_t before = device_.written().size();
  // The listing is asked for after 4000 bytes of the package. While sending, Browser::Takes
  // accepts cancels alone, so this request is refused, and the refusal is held back until the last
  // piece and its padding are out.
  device_.OnWritten(before + 16 + 4000, [this] { device_.Push(Pkt("gfil")); });
  device_.SlowWrites(2);
  device_.Push(kOk);
  std::vector<WirePacket> got = Idle(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, "lpkg");
  EXPECT_EQ(got[0].data, big);
  // FFFF9281 is -28031, kNewtonAccessDenied. It must come as a packet of its own, after the whole
  // package.
  EXPECT_EQ(got[1].whole, Pkt("dres", "FFFF9281"));
}

struct HostileCase {
  const char* name;
  Bytes request;
  Bytes answer;
};

TEST_F(BrowserTest, HostileRequestsGetTheBrowsersCodesAndNeverAFileOrListing) {
  folder_.MakeFolder("sub");
  folder_.Write("sub/ok.pkg", MakePackage(64));
  folder_.Write("ok.pkg", MakePackage(64));
  folder_.Write(".hidden.pkg", MakePackage(64));
  folder_.Write("CON.pkg", MakePackage(64));
  folder_.Write("text.pkg", Bytes(64, 't'));  // named as a package, but is none
  folder_.Write("package.txt", MakePackage(64));  // a package, but not named as one
  // A folder may bear a package's name: it is listed as a folder and can be entered, but not
  // loaded as a file.
  folder_.MakeFolder("folder.pkg");
  TempFolder outside;
  outside.Write("secret.pkg", MakePackage(64));
  outside.MakeFolder("private");
#ifndef _WIN32
  ASSERT_EQ(symlink(outside.Join("secret.pkg").c_str(), folder_.Join("link.pkg").c_str()), 0);
  ASSERT_EQ(symlink(outside.Join("private").c_str(), folder_.Join("linked").c_str()), 0);
  // Opening a FIFO to read can block until someone writes to it, which would hang the idle call;
  // the request has to be answered all the same.
  ASSERT_EQ(mkfifo(folder_.Join("fifo.pkg").c_str(), 0600), 0);
  {
    // Past the size limit, without writing it all.
    Bytes head = MakePackage(64);
    folder_.Write("huge.pkg", head);
    ASSERT_EQ(truncate(folder_.Join("huge.pkg").c_str(), static_cast<off_t>(DILX_MAX_PACKAGE_BYTES) + 1), 0);
  }
#endif
  // In order -28105, -28106 and -28107: file requests fail with the first, a wrong drive with the
  // second, and a path that is malformed, not servable or missing with the third.
  const Bytes kNoFile = Pkt("dres", "FFFF9237"), kNoVolume = Pkt("dres", "FFFF9236"), kNoPath = Pkt("dres", "FFFF9235");
  // Builds an 'spth' from plain strings. The count is put in as a single digit, so at most 9
  // elements fit: two give 02 05 02 and then both strings without their version bytes.
  auto path = [](std::initializer_list<std::string> elements) {
    std::string hex = "02 05 0" + std::to_string(elements.size()) + " ";
    for (const std::string& e : elements) hex += NsofString(e).substr(3) + " ";
    return Pkt("spth", hex);
  };
  // In "NUL inside" the second string is 10 bytes, "sub" and two NULs. Its text stops at "sub", 3
  // units and a terminator, while the length gives 5, so it is refused; without that comparison it
  // would open the real folder sub. In "integer element", 00 04 is the integer 1 where a name
  // belongs.
  std::vector<HostileCase> cases = {
      {"parent", path({"P:\\", ".."}), kNoPath},
      {"parent inside", path({"P:\\", "sub", "..", ".."}), kNoPath},
      {"current", path({"P:\\", "."}), kNoPath},
      {"slash", path({"P:\\", "sub/../.."}), kNoPath},
      {"backslash", path({"P:\\", "..\\.."}), kNoPath},
      {"colon", path({"P:\\", "C:"}), kNoPath},
      {"absolute", path({"P:\\", "/etc"}), kNoPath},
      {"device", path({"P:\\", "NUL"}), kNoPath},
      {"hidden folder", path({"P:\\", ".git"}), kNoPath},
      {"missing", path({"P:\\", "nothing"}), kNoPath},
      {"a file as a folder", path({"P:\\", "ok.pkg"}), kNoPath},
      {"empty element", path({"P:\\", ""}), kNoPath},
      {"NUL inside", Pkt("spth", "02 05 02 08 08 0050 003A 005C 0000 08 0A 0073 0075 0062 0000 0000"), kNoPath},
      {"integer element", Pkt("spth", "02 05 02 08 08 0050 003A 005C 0000 00 04"), kNoPath},
      {"no array", Pkt("spth", "02 0A"), kNoPath},
      {"garbage", Pkt("spth", "FF FF FF"), kNoPath},
      {"another drive", path({"C:\\", "Windows"}), kNoVolume},
      {"no drive", Pkt("sdrv", NsofString("C:")), kNoVolume},
      {"file: parent", Request("gfin", "../ok.pkg"), kNoFile},
      {"file: path", Request("lpfl", "sub/ok.pkg"), kNoFile},
      {"file: backslash", Request("lpfl", "sub\\ok.pkg"), kNoFile},
      {"file: absolute", Request("lpfl", "/etc/passwd"), kNoFile},
      {"file: hidden", Request("lpfl", ".hidden.pkg"), kNoFile},
      {"file: device name", Request("lpfl", "CON.pkg"), kNoFile},
      {"file: no package inside", Request("lpfl", "text.pkg"), kNoFile},
      {"file: not named a package", Request("lpfl", "package.txt"), kNoFile},
      {"file: a folder", Request("lpfl", "folder.pkg"), kNoFile},
      {"file: missing", Request("gfin", "none.pkg"), kNoFile},
      {"file: NUL inside", Pkt("lpfl", "02 08 0E 006F 006B 0000 002E 0070 006B 0067 0000"), kNoFile},
      {"file: integer", Pkt("lpfl", "02 00 04"), kNoFile},
      {"file: frame without name", Pkt("gfin", "02 06 00"), kNoFile},
#ifndef _WIN32
      {"link to a folder outside", path({"P:\\", "linked"}), kNoPath},
      {"link to a file outside", Request("lpfl", "link.pkg"), kNoFile},
      {"link to a file outside (info)", Request("gfin", "link.pkg"), kNoFile},
      {"FIFO", Request("lpfl", "fifo.pkg"), kNoFile},
      {"larger than the limit", Request("lpfl", "huge.pkg"), kNoFile},
#endif
  };
  Dock(1);
  EXPECT_EQ(Ask(kBrowsePackages).whole, kOk);
  // All cases share one session. SetPath stores a folder only after every check has passed, so
  // each case starts from the root whatever the one before it asked for.
  for (const HostileCase& c : cases) EXPECT_EQ(Ask(c.request).whole, c.answer) << c.name;
  // The listing shows what may be served, and nothing else; the folder stayed where it was.
  EXPECT_EQ(PrintNsof(Ask(Pkt("gfil")).data),
            "[{name: \"folder.pkg\", type: 2}, {name: \"sub\", type: 2}, {name: \"ok.pkg\", type: 1}]");
  // The absence of 'sdef' matters as well: it shows that no refused file got as far as the start
  // of an install.
  EXPECT_FALSE(Contains(device_.written(), Hex("'lpkg'")));
  EXPECT_FALSE(Contains(device_.written(), Hex("'sdef'")));
  // No real path of the machine went out.
  std::string sent(device_.written().begin(), device_.written().end());
  // Strings travel as 16-bit units, high byte first, so the folder's path is searched for with a
  // zero byte before each character: "/t" becomes 00 2F 00 74.
  std::string root_units;
  for (char ch : folder_.path()) root_units += std::string(1, '\0') + ch;
  EXPECT_EQ(sent.find(root_units), std::string::npos);
}

TEST_F(BrowserTest, ImportAndRestoreBrowsingAndKeyboardKeepTheirRefusals) {
  Dock(1);
  EXPECT_EQ(Ask(Pkt("rtbr", "02 07 06 'import'")).whole, Pkt("dres", "FFFF9281"));
  EXPECT_EQ(Ask(Pkt("rtbr", "02 07 09 'syncFiles'")).whole, Pkt("dres", "FFFF9281"));
  // Browser::Takes does not claim 'kybd' or 'impt', so the session answers them itself, as it
  // would with no package folder set.
  EXPECT_EQ(Ask(Pkt("kybd")).whole, Pkt("opdn"));
  EXPECT_EQ(Ask(Request("impt", "a.txt")).whole, Pkt("dres", "FFFF9281"));
}

TEST_F(BrowserTest, RequestWhileADesktopCallWaitsIsRefused) {
  folder_.Write("ok.pkg", MakePackage(64));
  Dock(1);
  // The Newton asks to browse where the answer to 'gsto' was awaited.
  size_t now = device_.written().size();
  // 32 bytes are 'dsnc' and 'gsto', so the browse request arrives just where the stores are
  // awaited. The refusal is 16 + 4 = 20 bytes long; a second mark at 19 is passed only as it goes
  // out, and the stores follow then.
  device_.OnWritten(now + 32, [this] {
    device_.Push(kBrowsePackages);
    device_.OnWritten(device_.written().size() + 19, [this] { device_.Push(Pkt("stor", "02 05 00")); });
  });
  DILRef stores = kDILRefNil;
  ASSERT_EQ(PD_GetAllStores(session_, &stores), 0);
  FD_Dispose(stores);
  // The refusal stands directly after 'gsto', and the desktop's call above still succeeded: the
  // stray request cost it neither its place nor its answer.
  EXPECT_TRUE(Contains(device_.written(), Cat({Pkt("gsto"), Pkt("dres", "FFFF9281")})));
}

}  // namespace
