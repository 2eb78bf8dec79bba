// How the simulated Newton runs an MNP link (a serial line, or MNP carried inside TCP).
#ifndef SIM_MNP_H
#define SIM_MNP_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

struct MnpOptions {
  // Off: the Dock stream goes on the transport as it is (a Newton on TCP). On: the device opens
  // an MNP link first (its LR, the desktop's LR, its LA 0) and carries the stream in LT frames.
  bool enabled = false;
  // An LT (or the LR) not acknowledged within this time is sent again, `retries` times at most
  // before the device gives the link up.
  std::chrono::milliseconds retransmit_after{1500};
  int retries = 12;
  // How long the device keeps sending its LR while no desktop answers.
  std::chrono::milliseconds open_limit{60000};
  // Data received and not yet read by the Dock session; LTs beyond it are dropped unacknowledged
  // (a desktop cannot make the device hold more).
  size_t receive_limit = 4u << 20;
};

}  // namespace sim

#endif
