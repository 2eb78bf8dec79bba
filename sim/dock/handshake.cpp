// The docking handshake from the Newton's side: rtdk, name, the desktop's info, the password.
#include <algorithm>
#include <optional>

#include "dock/dock_codes.h"
#include "dock/newton_des.h"
#include "dock/session.h"

namespace sim {

using namespace dock;

namespace {

// The desktop must offer at least this, and the device answers with the lower of the two: 12 gives
// 10, and 9 is refused.
constexpr uint32_t kDeviceProtocol = 10;
// Six longs. The handshake reads the first four; a longer payload is accepted.
constexpr size_t kDesktopInfoFixed = 24;

// The high word goes first, the order in which the handshake also reads blocks.
std::vector<uint8_t> BlockBytes(Block b) {
  std::vector<uint8_t> out;
  PutLong(&out, b.hi);
  PutLong(&out, b.lo);
  return out;
}

}  // namespace

// Returns true with a packet the caller has to judge. On false, *end is set and the caller just
// returns.
bool DockSession::HandshakeRead(Packet* p, SessionEnd* end) {
  // The limit covers one wait, not the whole handshake; each call starts afresh.
  auto give_up = std::chrono::steady_clock::now() + sim_.options_.handshake_limit;
  for (;;) {
    // The short wait of 200 ms lets the loop notice a stop request while the desktop is silent.
    // The time limit too is tested only after an idle read.
    ReadOutcome r = channel_.Read(p, std::chrono::milliseconds(200), sim_.options_.packet_deadline);
    if (r == ReadOutcome::kIdle) {
      if (sim_.stopped_) {
        *end = SessionEnd::kStopped;
        return false;
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        Log("handshake: the desktop did not answer");
        *end = SessionEnd::kIdle;
        return false;
      }
      continue;
    }
    if (r != ReadOutcome::kOk) {
      Log(std::string("handshake: ") + ReadOutcomeName(r));
      // Only a bad header gets an answer; the other failures end the handshake without one.
      if (r == ReadOutcome::kBadHeader) Result(kBadHeader);
      *end = r == ReadOutcome::kClosed || r == ReadOutcome::kCut ? SessionEnd::kLinkClosed : SessionEnd::kProtocolError;
      return false;
    }
    Log("desktop: " + CodeText(p->command));
    if (p->command == kHello) continue;
    if (p->command == kDisconnect) {
      *end = SessionEnd::kDisconnected;
      return false;
    }
    if (CommandFault(p->command)) {
      *end = SessionEnd::kHandshakeFailed;
      return false;
    }
    return true;
  }
}

void DockSession::SendName() {
  const SimulatorOptions& o = sim_.options_;
  // Protocol 10 sends 18 words, 72 bytes; older devices send 14, 56 bytes.
  size_t words = o.protocol >= 10 ? 18 : 14;
  std::vector<uint8_t> data;
  // The count covers the words alone, neither itself nor the name that follows them.
  PutLong(&data, static_cast<uint32_t>(words * 4));
  for (size_t i = 0; i < words; ++i) PutLong(&data, sim_.info_.words[i]);
  for (char16_t c : Utf16FromUtf8(o.owner_name)) {
    data.push_back(static_cast<uint8_t>(c >> 8));
    data.push_back(static_cast<uint8_t>(c));
  }
  // The terminator, 0x0000; the name has no length of its own.
  data.push_back(0);
  data.push_back(0);
  Raw(kNewtonName, data);
}

// Runs in a fixed order: rtdk, dock, name, then one of three ways to open, depending on the
// device's protocol and the desktop's next packet. Returning true means the session goes on.
bool DockSession::Handshake(SessionEnd* end) {
  const SimulatorOptions& o = sim_.options_;
  Long(kRequestToDock, 9);  // 2.x devices too announce 9 here
  Packet p;
  if (!HandshakeRead(&p, end)) return false;
  if (p.command == kLoadPackage) {
    // A desktop that only loads a package answers rtdk with lpkg.
    std::string name;
    DeviceResult r = store_ ? device_.InstallPackage(*store_, p.data, &name) : kStoreNotFound;
    Log(r == kOk ? "installed package " + name : "package refused");
    Result(r);
    // The session goes on even if the package was refused; the desktop has its result and may
    // disconnect.
    return true;
  }
  if (p.command != kInitiateDocking) {
    Result(kProtocolError);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }
  if (p.data.size() != 4) {
    Result(kBadCommandLength);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }
  SendName();

  if (o.protocol < 10) {
    // The 1.x flow: the desktop sets the time-out and the session is live.
    for (;;) {
      if (!HandshakeRead(&p, end)) return false;
      // A stim of another length falls through to kProtocolError.
      if (p.command == kSetTimeout && p.data.size() == 4) {
        SetTimeout(GetLong(p.data.data()));
        Result(kOk);
        return true;
      }
      if (p.command == kDesktopInfo) {
        Long(kUnknownCommand, p.command);  // not a command of this ROM
        continue;
      }
      Result(kProtocolError);
      *end = SessionEnd::kHandshakeFailed;
      return false;
    }
  }

  if (!HandshakeRead(&p, end)) return false;
  if (p.command == kSetTimeout && p.data.size() == 4) {
    // The older sequence, which package installers use with 2.x devices too: the time-out
    // opens the session at once. It has no password exchange, so a device with a password
    // does not take it.
    if (!o.password.empty()) {
      Log("handshake: the older sequence has no password exchange; refused");
      Result(kBadPassword);
      *end = SessionEnd::kHandshakeFailed;
      return false;
    }
    SetTimeout(GetLong(p.data.data()));
    Result(kOk);
    Log("handshake: session open (older sequence)");
    return true;
  }
  if (p.command != kDesktopInfo) {
    Result(kProtocolError);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }
  if (p.data.size() < kDesktopInfoFixed) {
    Result(kBadCommandLength);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }
  uint32_t desktop_version = GetLong(p.data.data());
  if (desktop_version < kDeviceProtocol) {
    Result(kIncompatibleProtocol);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }
  // Set on this path alone, once the desktop's version is accepted; the older sequences and a
  // package-only session return before it.
  full_session_ = true;
  desktop_type_ = GetLong(p.data.data() + 4);
  Block desktop_challenge{GetLong(p.data.data() + 8), GetLong(p.data.data() + 12)};
  // A fixed challenge makes the exchange repeatable: 0x0123456789ABCDEF splits into 01234567 and
  // 89ABCDEF.
  Block newton_challenge = o.fixed_newton_challenge
                               ? Block{static_cast<uint32_t>(*o.fixed_newton_challenge >> 32),
                                       static_cast<uint32_t>(*o.fixed_newton_challenge)}
                               : RandomChallenge();
  std::vector<uint8_t> ninf;
  PutLong(&ninf, std::min(desktop_version, kDeviceProtocol));
  PutLong(&ninf, newton_challenge.hi);
  PutLong(&ninf, newton_challenge.lo);
  Raw(kNewtonInfo, ninf);

  // Icons and the time-out, in either order; `dres` in place of stim declines to set one.
  for (;;) {
    if (!HandshakeRead(&p, end)) return false;
    if (p.command == kWhichIcons && p.data.size() == 4) {
      icons_ = GetLong(p.data.data());
      Result(kOk);
      continue;
    }
    if (p.command == kSetTimeout && p.data.size() == 4) {
      // No `dres` is sent here, unlike in the older sequences: the device's pass is the next
      // packet.
      SetTimeout(GetLong(p.data.data()));
      break;
    }
    if (p.command == kResult) break;
    Result(p.data.size() != 4 && (p.command == kWhichIcons || p.command == kSetTimeout) ? kBadCommandLength
                                                                                        : kProtocolError);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }

  // The desktop proves the device's password with E(K(password), newton challenge); a device
  // without one also takes the challenge itself back.
  std::optional<Block> key = NewtonPasswordKey(o.password);
  // Built from the device's real password, not from what the owner enters, because it judges the
  // desktop.
  std::optional<Block> theirs = key ? NewtonEncrypt(*key, newton_challenge) : std::nullopt;
  if (!theirs) {
    Result(kOutOfMemory);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  }
  // The owner's attempt `n` (from 0): its password's answer to the desktop's challenge.
  auto send_pass = [&](size_t n) {
    // When the entries run out, the last one is used again: with one entry, attempts 0, 1 and 2
    // all take index 0.
    const std::string& entered = o.password_entries.empty()
                                     ? o.password
                                     : o.password_entries[std::min(n, o.password_entries.size() - 1)];
    if (entered.empty() && o.plain_key_without_password) {
      Raw(kPassword, BlockBytes(desktop_challenge));
      return true;
    }
    std::optional<Block> entered_key = NewtonPasswordKey(entered);
    std::optional<Block> proof = entered_key ? NewtonEncrypt(*entered_key, desktop_challenge) : std::nullopt;
    // Without a proof nothing is sent, and the caller ends the handshake.
    if (proof) Raw(kPassword, BlockBytes(*proof));
    return proof.has_value();
  };
  // Returns false so that callers can refuse and leave in one statement.
  auto give_up = [&](int32_t code) {
    Result(code);
    *end = SessionEnd::kHandshakeFailed;
    return false;
  };
  // The two sides are counted apart, so the desktop's wrong answers do not use up the owner's
  // attempts.
  int attempt = 0;       // the owner's, from 0
  int wrong_answers = 0;  // the desktop's
  if (!send_pass(0)) return give_up(kOutOfMemory);
  for (;;) {
    if (!HandshakeRead(&p, end)) return false;
    int32_t code = 0;
    bool result = p.command == kResult && p.data.size() >= 4;
    if (result) code = static_cast<int32_t>(GetLong(p.data.data()));
    if (p.command == kPassword) {
      if (p.data.size() != 8) return give_up(kBadCommandLength);
      Block answer{GetLong(p.data.data()), GetLong(p.data.data() + 4)};
      if (answer == *theirs || (o.password.empty() && answer == newton_challenge)) {
        Log("handshake: session open");
        return true;
      }
      Log("handshake: wrong password");
      // With three attempts, two wrong answers get kRetryPassword and the third gets kBadPassword.
      // The challenge stays the same throughout.
      if (++wrong_answers >= o.password_attempts) return give_up(kBadPassword);
      Result(kRetryPassword);
      continue;
    }
    // Desktops ask for another attempt with either.
    if (p.command == kPasswordBad || (result && code == kRetryPassword)) {
      Log("handshake: the desktop asks for the password again");
      // The first pass was attempt 0, so a limit of three allows two more; the third request ends
      // the handshake.
      if (++attempt >= o.password_attempts) return give_up(kBadPassword);
      if (!send_pass(static_cast<size_t>(attempt))) return give_up(kOutOfMemory);
      continue;
    }
    // Any other `dres` ends it, even one with code 0 or with too little data to hold a code.
    if (p.command == kResult) {
      Log("handshake: the desktop gave up");
      *end = SessionEnd::kHandshakeFailed;
      return false;
    }
    return give_up(kProtocolError);
  }
}

}  // namespace sim
