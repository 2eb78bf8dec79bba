// The device's handshake against a scripted desktop: bytes, passwords, old devices, refusals.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "dock/scripted_desktop.h"

namespace sim::testing {
namespace {

using dock::Block;

// The desktop challenge 6423EF02 FBCDC5A5 is part of these bytes. The expected pass values in the
// tests below are computed from it, so they change if it does.
const Bytes kWorkedDinf = Hex(
    "00 00 00 0A 00 00 00 00 64 23 EF 02 FB CD C5 A5"
    "00 00 00 01 00 00 00 00 02 05 01 06 03 07 02 69"
    "64 07 04 6E 61 6D 65 07 07 76 65 72 73 69 6F 6E"
    "00 08 08 38 00 4E 00 65 00 77 00 74 00 6F 00 6E"
    "00 20 00 43 00 6F 00 6E 00 6E 00 65 00 63 00 74"
    "00 69 00 6F 00 6E 00 20 00 55 00 74 00 69 00 6C"
    "00 69 00 74 00 69 00 65 00 73 00 00 00 04");

// High word first, as the device lays out its own pass.
Bytes PassOf(Block b) { return Cat({Long(b.hi), Long(b.lo)}); }

// Runs the handshake up to the device's pass; returns it.
Reply UpToPass(ScriptedDesktop& d, Block* newton_challenge) {
  // The helper leaves the session at the point where the device has sent its proof and waits for
  // the desktop's, so each test can go on with its own answers.
  Reply rtdk = d.Receive();
  // The 9 is expected although this device goes on to speak protocol 10.
  EXPECT_EQ(Cat({Long(rtdk.command), rtdk.data}), Hex("7274646B 00000009"));
  d.Send("dock", Long(1));
  // Kept in the desktop object so that a test can examine the name packet later.
  d.name = d.Receive();
  EXPECT_EQ(d.name.command, Cmd("name"));
  d.Send("dinf", kWorkedDinf);
  Reply ninf = d.Receive();
  EXPECT_EQ(ninf.command, Cmd("ninf"));
  EXPECT_EQ(ninf.data.size(), 12u);
  EXPECT_EQ(ninf.Code(), 10);
  // A short packet has already failed the check above; this keeps WordAt from reading past its
  // end.
  if (ninf.data.size() == 12)
    *newton_challenge = {WordAt(ninf.data, 4), WordAt(ninf.data, 8)};
  Reply icons = d.Ask("wicn", Long(63));
  EXPECT_EQ(icons.command, Cmd("dres"));
  EXPECT_EQ(icons.Code(), 0);
  // Sent without waiting for a `dres`: the next packet after stim is the device's pass, which is
  // returned.
  d.Send("stim", Long(30));
  return d.Receive();
}

TEST(Handshake, WorkedBytesWithoutPassword) {
  SimulatorThread s(SmallDevice());
  ScriptedDesktop& d = s.desktop();
  Block n;
  Reply pass = UpToPass(d, &n);
  // The name packet: 72 bytes of information, the device's words, the owner's name.
  ASSERT_GE(d.name.data.size(), 4u + 72u);
  EXPECT_EQ(WordAt(d.name.data, 0), 72u);
  // The words start after the four-byte count, so word w stands at 4 + 4 * w.
  for (size_t w = 0; w < 18; ++w) EXPECT_EQ(WordAt(d.name.data, 4 + 4 * w), s.sim().info().words[w]) << w;
  // The name begins at 76, which is the count's 4 bytes plus the 72 of the words.
  EXPECT_EQ(Bytes(d.name.data.begin() + 76, d.name.data.end()), Str16("Ada Lovelace"));
  // The empty password's answer to the worked desktop challenge.
  EXPECT_EQ(pass.command, Cmd("pass"));
  EXPECT_EQ(pass.data, Hex("CB97B5F9 E9108C5B"));
  // The proof runs the other way here: the desktop encrypts the device's challenge with the key of
  // the device's password.
  d.Send("pass", PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey(""), n)));
  d.Send("dsnc");
  // A normal answer to a store command shows that the session really opened.
  Reply stores = d.Ask("gsto");
  EXPECT_EQ(stores.command, Cmd("stor"));
  d.Send("disc");
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
}

TEST(Handshake, PasswordAnswers) {
  SimulatorOptions o = SmallDevice();
  o.password = "Newton";
  struct Case {
    // "newton" differs from the device's password only in case and must be refused.
    const char* desktop_password;
    // Two retries and then the final refusal, which is the pattern of three attempts.
    std::vector<int32_t> refusals;  // the device's dres for each wrong answer
    SessionEnd end;
  } cases[] = {
      {"Newton", {}, SessionEnd::kDisconnected},
      {"newton", {-28023, -28023, -28022}, SessionEnd::kHandshakeFailed},
      {"", {-28023, -28023, -28022}, SessionEnd::kHandshakeFailed},
  };
  for (const Case& c : cases) {
    SimulatorThread s(o);
    ScriptedDesktop& d = s.desktop();
    Block n;
    Reply pass = UpToPass(d, &n);
    EXPECT_EQ(pass.data, Hex("7771C0C4 1C62A89F"));  // E(K("Newton"), 6423EF02 FBCDC5A5)
    // One answer serves every attempt because the device keeps its challenge while it asks for a
    // retry.
    Bytes answer = PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey(c.desktop_password), n));
    for (int32_t refusal : c.refusals) {
      Reply r = d.Ask("pass", answer);
      EXPECT_EQ(r.command, Cmd("dres")) << c.desktop_password;
      EXPECT_EQ(r.Code(), refusal) << c.desktop_password;
    }
    if (c.refusals.empty()) {
      // An accepted pass gets no answer of its own, so the test sends it and goes on to dsnc.
      d.Send("pass", answer);
      d.Send("dsnc");
      EXPECT_EQ(d.Ask("gdfs").command, Cmd("dfst"));
      d.Send("disc");
    }
    EXPECT_EQ(s.Join(), c.end) << c.desktop_password;
  }
}

// No entries are set, so each attempt repeats the device's own password, and the second pass
// equals the first byte for byte.
TEST(Handshake, DesktopRejectsTheDevicesPassword) {
  SimulatorOptions o = SmallDevice();
  o.password = "secret";
  // The first pwbd raises the attempt to 1 and brings a new pass; the second raises it to 2, the
  // limit, and brings -28022.
  o.password_attempts = 2;
  SimulatorThread s(o);
  ScriptedDesktop& d = s.desktop();
  Block n;
  Reply first = UpToPass(d, &n);
  Reply again = d.Ask("pwbd");
  EXPECT_EQ(again.command, Cmd("pass"));
  EXPECT_EQ(again.data, first.data);
  Reply gave_up = d.Ask("pwbd");
  EXPECT_EQ(gave_up.command, Cmd("dres"));
  EXPECT_EQ(gave_up.Code(), -28022);
  EXPECT_EQ(s.Join(), SessionEnd::kHandshakeFailed);
}

TEST(Handshake, OwnerEntersThePasswordAgainWhenTheDesktopAsks) {  // dres -28023 was taken as giving up
  SimulatorOptions o = SmallDevice();
  o.password = "Newton";
  // These are what the owner types, in order. The device still checks the desktop against
  // "Newton", so the wrong first entry affects only the proof the device sends.
  o.password_entries = {"wrong", "Newton"};
  struct Ask {
    const char* command;
    Bytes data;
  } asks[] = {{"pwbd", {}}, {"dres", Hex("FFFF9289")}};  // -28023: retry
  // Both ways of asking must lead to the same second pass and an open session.
  for (const Ask& ask : asks) {
    SimulatorThread s(o);
    ScriptedDesktop& d = s.desktop();
    Block n;
    Reply first = UpToPass(d, &n);
    EXPECT_EQ(first.data, PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey("wrong"), d.desktop_challenge)));
    const char* command = ask.command;
    Reply again = d.Ask(command, ask.data);
    EXPECT_EQ(again.command, Cmd("pass")) << command;
    EXPECT_EQ(again.data, Hex("7771C0C4 1C62A89F")) << command;  // E(K("Newton"), desktop challenge)
    // The desktop's own proof comes after the owner's second try; the loop in the handshake takes
    // the two exchanges in any order.
    d.Send("pass", PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey("Newton"), n)));
    d.Send("dsnc");
    EXPECT_EQ(d.Ask("gdfs").command, Cmd("dfst")) << command;
    d.Send("disc");
    EXPECT_EQ(s.Join(), SessionEnd::kDisconnected) << command;
  }
}

TEST(Handshake, OwnerEntriesRunOutOnTheLastOne) {
  SimulatorOptions o = SmallDevice();
  o.password = "Newton";
  // A single entry, neither the password nor empty, so each pass the device sends must be the
  // proof for "a".
  o.password_entries = {"a"};
  SimulatorThread s(o);
  ScriptedDesktop& d = s.desktop();
  Block n;
  Reply first = UpToPass(d, &n);
  EXPECT_EQ(first.data, Hex("FA5E1914 F13C3C53"));  // E(K("a"), desktop challenge)
  // Attempts 1 and 2 repeat the last entry; the third request brings the count to the limit.
  EXPECT_EQ(d.Ask("pwbd").data, first.data);
  EXPECT_EQ(d.Ask("pwbd").data, first.data);
  Reply gave_up = d.Ask("pwbd");  // three attempts in all
  EXPECT_EQ(gave_up.command, Cmd("dres"));
  EXPECT_EQ(gave_up.Code(), -28022);
  EXPECT_EQ(s.Join(), SessionEnd::kHandshakeFailed);
}

TEST(Handshake, DesktopAnswerIsCheckedWithoutAPassword) {  // any answer opened the session
  struct Case {
    const char* name;
    // A function, because the challenge is not known until the device has sent ninf.
    std::function<Bytes(Block)> answer;  // from the Newton challenge
    bool opens;
  } cases[] = {
      {"the empty password's key", [](Block n) { return PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey(""), n)); }, true},
      {"the challenge itself", [](Block n) { return PassOf(n); }, true},
      {"another password's key", [](Block n) { return PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey("x"), n)); }, false},
      {"zeros", [](Block) { return Hex("00000000 00000000"); }, false},
  };
  for (const Case& c : cases) {
    SimulatorThread s(SmallDevice());
    ScriptedDesktop& d = s.desktop();
    Block n;
    UpToPass(d, &n);
    // The two outcomes are probed differently: an accepted pass is silent and shows in the next
    // command, a refused one is answered at once.
    if (c.opens) {
      d.Send("pass", c.answer(n));
      d.Send("dsnc");
      EXPECT_EQ(d.Ask("gdfs").command, Cmd("dfst")) << c.name;
    } else {
      Reply r = d.Ask("pass", c.answer(n));
      EXPECT_EQ(r.command, Cmd("dres")) << c.name;
      // A first wrong answer asks for a retry and does not end the handshake.
      EXPECT_EQ(r.Code(), -28023) << c.name;
    }
    // The disconnect ends the refused cases too. They still wait inside the handshake, so the end
    // is kDisconnected, not kHandshakeFailed.
    d.Send("disc");
    EXPECT_EQ(s.Join(), SessionEnd::kDisconnected) << c.name;
  }
}

TEST(Handshake, PlainKeyWithoutPassword) {
  SimulatorOptions o = SmallDevice();
  o.plain_key_without_password = true;
  SimulatorThread s(o);
  Block n;
  Reply pass = UpToPass(s.desktop(), &n);
  // The same bytes as the desktop's challenge in the worked dinf: with this option and no
  // password, it goes back unencrypted.
  EXPECT_EQ(pass.data, Hex("6423EF02 FBCDC5A5"));
}

// Each refusal must come with its own code and end the session at once. The short info offers
// version 10 but has only 8 bytes, so its length is refused before the version is looked at.
TEST(Handshake, Refusals) {
  struct Case {
    const char* name;
    const char* dock_payload;  // answer to rtdk
    const char* dinf_payload;  // null: the handshake ends before
    int32_t code;
  } cases[] = {
      {"dock of the wrong length", "00000001 00000000", nullptr, -28007},
      {"old desktop protocol", "00000001", "00000009 00000001 00000000 00000000 00000001 00000000", -28011},
      {"short desktop info", "00000001", "0000000A 00000001", -28007},
  };
  for (const Case& c : cases) {
    SimulatorThread s(SmallDevice());
    ScriptedDesktop& d = s.desktop();
    // Takes rtdk off the link so that the next packet received is the answer to dock.
    d.Receive();
    Reply r = d.Ask("dock", Hex(c.dock_payload));
    // Without a dinf payload, the answer to dock is already the refusal; otherwise it must be the
    // name packet first.
    if (c.dinf_payload) {
      EXPECT_EQ(r.command, Cmd("name")) << c.name;
      r = d.Ask("dinf", Hex(c.dinf_payload));
    }
    EXPECT_EQ(r.command, Cmd("dres")) << c.name;
    EXPECT_EQ(r.Code(), c.code) << c.name;
    EXPECT_EQ(s.Join(), SessionEnd::kHandshakeFailed) << c.name;
  }
}

TEST(Handshake, OlderDeviceFlow) {
  SimulatorOptions o = SmallDevice();
  // Anything below 10 takes the older flow, where the session opens on stim without a dinf.
  o.protocol = 9;
  o.password = "ignored by old devices";
  SimulatorThread s(o);
  ScriptedDesktop& d = s.desktop();
  EXPECT_EQ(d.Receive().data, Long(9));
  Reply name = d.Ask("dock", Long(4));
  ASSERT_EQ(name.command, Cmd("name"));
  // Code() reads the first long, here the byte count of the words: 14 * 4.
  EXPECT_EQ(name.Code(), 56);  // 14 words
  // Offset 16 is the fourth information word, after the count and three others.
  uint32_t rom = WordAt(name.data, 16);
  EXPECT_LT(rom, 0x00020000u);
  Reply r = d.Ask("stim", Long(30));
  // In this flow stim is answered with a `dres`, while in the full handshake a pass follows it.
  EXPECT_EQ(r.command, Cmd("dres"));
  EXPECT_EQ(r.Code(), 0);
  EXPECT_EQ(d.Ask("gsto").command, Cmd("stor"));
  d.Send("disc");
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
}

TEST(Handshake, PackageOnlySession) {
  SimulatorThread s(SmallDevice());
  ScriptedDesktop& d = s.desktop();
  d.Receive();
  // lpkg takes the place of dock, so no name, challenge or password is exchanged before the
  // package is installed.
  Reply r = d.Ask("lpkg", MakePackage("Quick", {1, 2, 3}));
  EXPECT_EQ(r.command, Cmd("dres"));
  EXPECT_EQ(r.Code(), 0);
  d.Send("disc");
  EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
  // ASSERT stops the test here if there is no package, before the next line reads the first one.
  ASSERT_EQ(s.sim().device().DefaultStore()->packages.size(), 1u);
  EXPECT_EQ(s.sim().device().DefaultStore()->packages[0].name, "Quick");
}

TEST(Handshake, PasswordNeverLogged) {
  const std::string canary = "canary-7Qx9-password";
  std::vector<std::string> lines;
  std::mutex m;
  SimulatorOptions o = SmallDevice();
  o.password = canary;
  o.log = [&](const std::string& line) {
    // Log lines may arrive from the simulator's thread while the test runs, so the list is locked.
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  };
  {
    SimulatorThread s(o);
    // One session with a wrong password and one with the right one, so that the log lines of both
    // paths are examined.
    ASSERT_TRUE(s.desktop().Dock("wrong"));
    s.desktop().Receive();
    s.Join();
  }
  {
    SimulatorThread s(o);
    ASSERT_TRUE(s.desktop().Dock(canary));
    s.desktop().Send("disc");
    EXPECT_EQ(s.Join(), SessionEnd::kDisconnected);
  }
  // Without any lines the loop below would pass having checked nothing.
  ASSERT_FALSE(lines.empty());
  char key[32];
  Block k = *dock::NewtonPasswordKey(canary);
  // The first half of the key, as eight uppercase hex digits, is searched for, so the derived key
  // must not show up in that form either.
  std::snprintf(key, sizeof key, "%08X", k.hi);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("canary"), std::string::npos) << line;
    EXPECT_EQ(line.find(key), std::string::npos) << line;
  }
}

TEST(Handshake, SilentDesktopIsGivenUp) {
  SimulatorOptions o = SmallDevice();
  // Shorter than the device's 200 ms read. The limit is looked at after an idle read, so the
  // session ends at the first of these.
  o.handshake_limit = std::chrono::milliseconds(50);
  SimulatorThread s(o);
  EXPECT_EQ(s.Join(), SessionEnd::kIdle);
}

TEST(Handshake, DesktopGoesAwayAtEveryStep) {
  // The desktop closes after each of its packets in turn: the device ends without hanging.
  SimulatorOptions o = SmallDevice();
  // With the challenge fixed, the proof can be computed before the session starts and the test
  // need not read ninf.
  o.fixed_newton_challenge = 0x0123456789ABCDEFull;
  Bytes proof = PassOf(*dock::NewtonEncrypt(*dock::NewtonPasswordKey(""), {0x01234567u, 0x89ABCDEFu}));
  // `step` is the number of packets sent before the close: 0 closes right after rtdk, and 5 closes
  // after the pass, when the session is already open.
  for (int step = 0; step < 6; ++step) {
    SimulatorThread s(o);
    ScriptedDesktop& d = s.desktop();
    d.Receive();
    const char* order[] = {"dock", "dinf", "wicn", "stim", "pass", "dsnc"};
    for (int i = 0; i < step; ++i) {
      if (std::string(order[i]) == "dinf") d.Send("dinf", kWorkedDinf);
      else if (std::string(order[i]) == "pass") d.Send("pass", proof);
      else d.Send(order[i], std::string(order[i]) == "dsnc" ? Bytes{} : Long(1));
    }
    // Odd steps reset the link and even ones end it in order; the device must report both as a
    // closed link.
    s.link().desktop().Close(step % 2 ? CloseMode::kReset : CloseMode::kEnd);
    EXPECT_EQ(s.Join(), SessionEnd::kLinkClosed) << step;
  }
}

}  // namespace
}  // namespace sim::testing
