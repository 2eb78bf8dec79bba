// The simulated Newton: a device and the Dock protocol it speaks to a desktop over a transport.
#ifndef SIM_SIMULATOR_H
#define SIM_SIMULATOR_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/browse.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/mnp.h"
#include "sim/transport.h"

namespace sim {

// The 18 words of the device-information record, in the order the `name` packet carries them.
struct NewtonInfoWords {
  uint32_t words[18] = {};
};

struct SimulatorOptions {
  // 10: a Newton OS 2.x device (the 2.x handshake, with its password exchange). 9: a Newton OS
  // 1.x device (the older handshake, no password, a 14-word information record).
  int protocol = 10;
  // The device's password (empty: none): the desktop's answer to the device's challenge must be
  // encrypted with its key; without one, the empty password's key or the challenge itself will do.
  std::string password;
  // What the owner enters at each attempt, in turn: the first, then another each time the
  // desktop asks for one ('pwbd' or 'dres' -28023); the last is entered again when they run out.
  // Empty: the password at every attempt.
  std::vector<std::string> password_entries;
  // When the owner enters no password: send the desktop's challenge back unencrypted, as some
  // ROMs are said to, rather than encrypted with the empty password's key.
  bool plain_key_without_password = false;
  // Attempts the owner has, and wrong answers the device takes from the desktop, before it gives up.
  int password_attempts = 3;
  // For tests that answer the challenge from a transcript: the Newton challenge (high word
  // first) in place of a random one.
  std::optional<uint64_t> fixed_newton_challenge;
  std::string owner_name = "Ada Lovelace";
  ContentOptions content;
  FaultPlan faults;
  // The MNP link the device opens first when it is enabled (a serial line, or MNP inside TCP).
  MnpOptions mnp;
  // How long the device waits for the next byte of a packet once it has begun (a packet whose
  // bytes keep coming may take longer in all).
  std::chrono::milliseconds packet_deadline{30000};
  // How long it waits for each of the desktop's packets during the handshake.
  std::chrono::milliseconds handshake_limit{60000};
  // How long it waits for traffic from the desktop before it ends the session with `disc`.
  // 0: the time-out the desktop sets with `stim` (30 s until it does; `stim` 0: no limit).
  std::chrono::milliseconds idle_limit{0};
  // What the owner does at the Connection screen once the desktop idles (empty: nothing).
  BrowsePlan browse;
  // Receives one line per event of the session (commands, answers, faults), never a password,
  // key or challenge. May be empty.
  std::function<void(const std::string&)> log;
};

// How one connection ended, for tests and for the program's exit status.
enum class SessionEnd {
  kDisconnected,    // the desktop sent `disc`
  kOwnerDisconnected,  // the owner's plan was done and the device sent `disc`
  kLinkClosed,      // the transport ended or failed
  kStopped,         // Stop was called
  kIdle,            // no command within the idle limit (or no handshake packet within its limit)
  kHandshakeFailed, // the desktop did not complete the handshake (wrong password included)
  kProtocolError,   // the desktop sent bytes that are not Dock packets
  kLinkRefused,     // MNP: no desktop answered the device's LR in time, or its answer was refused
};

const char* SessionEndName(SessionEnd end);

class MnpLink;

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Serves one connection until it ends: the handshake, then the desktop's commands (with MNP
  // enabled, inside the MNP link the device opens first; the transport stays open after). The
  // device's contents persist across calls. One Serve runs at a time.
  SessionEnd Serve(Transport& transport);
  // Ends a running Serve from another thread (a stalled one too) and makes later ones return at once.
  void Stop();

  // The device, for tests to set up and check. Not to be touched while Serve runs, except
  // through WithDevice, which holds the lock that Serve takes for each command.
  Device& device() { return device_; }
  void WithDevice(const std::function<void(Device&)>& f);
  const NewtonInfoWords& info() const { return info_; }
  // What each step of the owner's plan came to, in every session so far.
  std::vector<BrowseOutcome> browse_outcomes() const;
  SimulatorOptions& options() { return options_; }

 private:
  SimulatorOptions options_;
  NewtonInfoWords info_;
  Device device_;
  std::mutex device_mutex_;
  std::mutex serve_mutex_;
  std::atomic<bool> stopped_{false};
  std::mutex transport_mutex_;
  Transport* active_ = nullptr;  // the running Serve's transport, for Stop
  MnpLink* active_link_ = nullptr;
  mutable std::mutex browse_mutex_;
  std::vector<BrowseOutcome> browse_outcomes_;
  friend class DockSession;
};

}  // namespace sim

#endif
