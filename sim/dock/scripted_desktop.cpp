// The tests' scripted desktop: its own packet writer and reader.
#include "dock/scripted_desktop.h"

#include <gtest/gtest.h>

#include "dock/nsof_bridge.h"

namespace sim::testing {

// Pairs up hex digits and ignores everything else, so callers may space the text as they like.
Bytes Hex(const char* text) {
  Bytes out;
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (nibble < 0) nibble = v;
    else out.push_back(static_cast<uint8_t>(nibble << 4 | v)), nibble = -1;
  }
  return out;
}

// Packs four characters with the first in the top byte: "dock" gives 0x646F636B. No terminator is
// needed, which lets Receive point it straight into its buffer. The uint8_t casts keep a negative
// char from spreading its sign over the other bytes.
uint32_t Cmd(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint8_t(s[3]);
}

// Most significant byte first, as WordAt reads it back: 30 gives 00 00 00 1E.
Bytes Long(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// "A" gives 00 41 00 00; an empty string is just the two zero bytes.
Bytes Str16(const std::string& utf8) {
  Bytes b;
  for (char16_t c : Utf16FromUtf8(utf8)) b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c));
  b.push_back(0);
  b.push_back(0);
  return b;
}

// A failed encoding marks the test as failed but does not stop it.
Bytes Nsof(const Value& v) {
  Bytes b;
  EXPECT_TRUE(dock::EncodeNsof(v, &b));
  return b;
}

// The offset must not exceed the size of b, because the unsigned subtraction would wrap.
Value FromNsof(const Bytes& b, size_t offset) {
  Value v;
  EXPECT_EQ(dock::DecodeNsof(b.data() + offset, b.size() - offset, &v), 0);
  return v;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint32_t WordAt(const Bytes& b, size_t at) {
  // A word that does not fit wholly inside b yields this marker value instead of a read past the
  // end: with 16 bytes, 12 is the last offset that works.
  if (at + 4 > b.size()) return 0xDEADBEEFu;
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Big-endian and signed, so FF FF FF FF is -1. Bytes after the fourth are ignored.
int32_t Reply::Code() const {
  if (data.size() < 4) return 1;  // not a code
  return static_cast<int32_t>((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) |
                              data[3]);
}

Value Reply::Object() const { return FromNsof(data); }

// The length field counts the data without padding. The header is 16 bytes, so padding the whole
// packet to a multiple of four pads the data too: 5 bytes make 21, then 24.
void ScriptedDesktop::Send(const char* command, const Bytes& data) {
  Bytes p = Cat({Hex("6E657774646F636B"), Long(Cmd(command)), Long(static_cast<uint32_t>(data.size())), data});
  while (p.size() % 4 != 0) p.push_back(0);
  SendBytes(p);
}

// Adds no padding, as the packet states no length from which a receiver could work it out.
void ScriptedDesktop::SendIndeterminate(const char* command, const Bytes& data) {
  SendBytes(Cat({Hex("6E657774646F636B"), Long(Cmd(command)), Long(0xFFFFFFFFu), data}));
}

void ScriptedDesktop::SendBytes(const Bytes& bytes) { t_.Write(bytes.data(), bytes.size()); }

// One deadline covers the whole packet. On failure ok stays false and the bytes read so far remain
// in pending_, where the next call resumes. The command may already be set by then, so check ok
// first.
Reply ScriptedDesktop::Receive(std::chrono::milliseconds timeout) {
  Reply r;
  auto until = std::chrono::steady_clock::now() + timeout;
  // Returns at once when enough bytes are already pending; otherwise reads until there are n or
  // the time is up.
  auto need = [&](size_t n) {
    while (pending_.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      uint8_t buf[4096];
      IoResult got = t_.Read(buf, sizeof buf, left);
      if (got.status != IoStatus::kOk) return false;
      // A read can bring in more than one packet; the surplus waits here for later calls.
      pending_.insert(pending_.end(), buf, buf + got.count);
    }
    return true;
  };
  if (!need(16)) return r;
  EXPECT_EQ(Bytes(pending_.begin(), pending_.begin() + 8), Hex("6E657774646F636B"));
  r.command = Cmd(reinterpret_cast<const char*>(pending_.data() + 8));
  uint32_t length = WordAt(pending_, 12);
  // Only the header is removed, and data becomes the claimed length itself: a claim of 0x7FFFFFF0
  // gives 7F FF FF F0.
  if (length > (1u << 24)) {  // a claim the tests do not follow
    r.ok = true;
    r.data = Long(length);
    pending_.erase(pending_.begin(), pending_.begin() + 16);
    return r;
  }
  // The outer remainder turns a padding of 4 into 0: length 5 adds 3, length 8 adds none.
  size_t total = 16 + length + (4 - length % 4) % 4;
  if (!need(total)) return r;
  r.data.assign(pending_.begin() + 16, pending_.begin() + 16 + length);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
  r.ok = true;
  return r;
}

// Plays the desktop's side in a fixed order and gives up at the first unexpected packet. Nothing
// is received after the final pass and dsnc, so an answer to them would be left for the caller's
// next Receive.
bool ScriptedDesktop::Dock(const std::string& password) {
  Reply rtdk = Receive();
  if (!rtdk.ok || rtdk.command != Cmd("rtdk")) return false;
  Send("dock", Long(1));
  name = Receive();
  if (!name.ok || name.command != Cmd("name")) return false;
  Bytes apps = Nsof(Value::Array({Value::Frame()
                                      .With("name", Value::String("Scripted Desktop"))
                                      .With("id", Value::Int(2))
                                      .With("version", Value::Int(1))}));
  Send("dinf", Cat({Long(10), Long(desktop_type), Long(desktop_challenge.hi), Long(desktop_challenge.lo), Long(1), Long(0), apps}));
  Reply ninf = Receive();
  // Twelve bytes are three words; the device's challenge is the second and third.
  if (!ninf.ok || ninf.command != Cmd("ninf") || ninf.data.size() != 12) return false;
  newton_challenge = {WordAt(ninf.data, 4), WordAt(ninf.data, 8)};
  Reply mask = Ask("wicn", Long(icons));
  // Code() gives 1 for an answer shorter than four bytes, so such a dres fails here as well.
  if (!mask.ok || mask.command != Cmd("dres") || mask.Code() != 0) return false;
  Send("stim", Long(30));
  Reply pass = Receive();
  if (!pass.ok || pass.command != Cmd("pass")) return false;
  // The password itself is not sent: it makes the key that encrypts the device's challenge, and
  // the result is the answer.
  std::optional<dock::Block> key = dock::NewtonPasswordKey(password);
  std::optional<dock::Block> answer = dock::NewtonEncrypt(*key, newton_challenge);
  Send("pass", Cat({Long(answer->hi), Long(answer->lo)}));
  Send("dsnc");
  return true;
}

// desktop_ refers to an end of link_, so link_ must stay declared before it. The thread starts in
// the body, once all members are built.
SimulatorThread::SimulatorThread(SimulatorOptions options)
    : sim_(std::move(options)), desktop_(link_.desktop()) {
  thread_ = std::thread([this] { end_ = sim_.Serve(link_.device()); });
}

// Closing the link and stopping the simulator let Serve return. Destroying a thread that was not
// joined would terminate the program.
SimulatorThread::~SimulatorThread() {
  if (!joined_) {
    link_.desktop().Close(CloseMode::kEnd);
    sim_.Stop();
    Join();
  }
}

// Does not end the session itself, only waits for it. end_ is written by the thread, so it is read
// only after the join; later calls return the same value.
SessionEnd SimulatorThread::Join() {
  if (!joined_) {
    thread_.join();
    joined_ = true;
  }
  return end_;
}

bool FolderDesktop::Serve(std::chrono::milliseconds silence) {
  for (;;) {
    Reply r = d_.Receive(silence);
    if (!r.ok) return false;
    std::string c(reinterpret_cast<const char*>(Long(r.command).data()), 4);
    // Recorded before the answer is chosen, so commands that get no reply are listed too.
    got.push_back(c);
    if (c == "disc") return true;
    if (c == "rtbr") d_.Send("dres", Long(static_cast<uint32_t>(refuse_browse)));
    else if (c == "dpth") d_.Send("path", Nsof(malformed_path ? Value::Array({Value::Int(1)}) : Path()));
    else if (c == "gfil") d_.Send("file", Nsof(Listing()));
    else if (c == "gfin") d_.Send("finf", Nsof(Info(r.Object().Utf8())));
    else if (c == "opca") d_.Send("ocaa");
    else if (c == "lpfl") {
      if (refuse_pick) {
        d_.Send("dres", Long(static_cast<uint32_t>(refuse_pick)));
        continue;
      }
      // A name not in files adds an empty entry, which is sent as a header of length 0.
      const Bytes& package = files[r.Object().Utf8()];
      // The header, then 256-byte pieces, looking for the device's opca between them.
      d_.SendBytes(Cat({Hex("6E657774646F636B"), Long(Cmd("lpkg")), Long(static_cast<uint32_t>(package.size()))}));
      bool cancelled = false;
      // A package of 601 bytes goes out as 256, 256 and 89 bytes, the last padded to 92. As 256 is
      // a multiple of four, only the last piece needs padding.
      for (size_t at = 0; at < package.size() && !cancelled; at += 256) {
        Bytes piece(package.begin() + static_cast<std::ptrdiff_t>(at),
                    package.begin() + static_cast<std::ptrdiff_t>(std::min(package.size(), at + 256)));
        if (at + 256 >= package.size())
          while (piece.size() % 4 != 0) piece.push_back(0);
        d_.SendBytes(piece);
        // No look after the last piece: an opca arriving now is answered by the outer loop.
        if (at + 256 >= package.size()) break;
        // Silence is the usual result, and the sending then goes on.
        Reply between = d_.Receive(std::chrono::milliseconds(5));
        if (between.ok) {
          EXPECT_EQ(between.command, Cmd("opca"));
          got.push_back("opca");
          // The rest of the declared length is never sent; the ocaa follows the last piece
          // directly.
          cancelled = true;
          ++cancels_mid_transfer;
          d_.Send("ocaa");
        }
      }
    }
  }
}

// Runs from the outside in: desktop (0), disk (3), folder (2).
Value FolderDesktop::Path() const {
  Value a = Value::Array();
  for (auto [name, type] : std::vector<std::pair<const char*, int>>{{"Desk", 0}, {"HD", 3}, {"Packages", 2}})
    a.items().push_back(Value::Frame().With("name", Value::String(name)).With("type", Value::Int(type)));
  return a;
}

// The map keeps its keys sorted, so files are listed by name whatever order the test added them
// in.
Value FolderDesktop::Listing() const {
  Value a = Value::Array();
  for (const auto& [name, bytes] : files)
    a.items().push_back(Value::Frame().With("name", Value::String(name)).With("type", Value::Int(1)));
  return a;
}

// Not const because files[name] inserts an empty entry for an unknown name, whose size is then 0.
Value FolderDesktop::Info(const std::string& name) {
  return Value::Frame()
      .With("kind", Value::String("Newton package"))
      .With("size", Value::Int(static_cast<int32_t>(files[name].size())))
      .With("created", Value::Int(61114833))
      .With("modified", Value::Int(63254568))
      .With("path", Value::String(name))
      .With("icon", Value::Nil());
}

// Options not set here keep their defaults.
SimulatorOptions SmallDevice() {
  SimulatorOptions o;
  o.content.entries = 12;
  o.content.card_entries = 3;
  return o;
}

}  // namespace sim::testing
