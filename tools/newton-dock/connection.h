// The connection to a Newton through Varnel: a TCP or serial pipe that listens, waits for the
// device to call in, and a session on it; closed as soon as the command is done with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "varnel.h"

namespace dock {

struct ConnectionOptions {
  int port = 3679;
  std::string serial;  // "" for TCP; a port number or a device name
  int baud = 38400;
  int wait_s = 120;    // how long to wait for the device to call in
  int timeout_s = 0;   // the library's time-out; 0 keeps its own
  int mnp_window = 0;  // the MNP window offered on this run's pipe; 0 keeps DIL2_MNP_WINDOW
  bool password_prompt = false;
};

// Where the password comes from, named in messages.
inline constexpr char kPasswordVariable[] = "DIL2_PASSWORD";

class Connection {
 public:
  // `say` gets status lines for the user (standard error on a terminal).
  Connection(Varnel& varnel, const ConnectionOptions& options, std::function<void(const std::string&)> say);
  ~Connection();  // Close()
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the pipe, waits for the device and starts the session. With --password-prompt, a
  // password the Newton does not take is asked for again and the Newton waited for again, three
  // times in all. Throws Failure: kConnection when no session could be made, kInterrupted on Ctrl-C.
  void Open();
  // Ends the session (the device hears `disc`) and closes the pipe. Safe to call twice.
  void Close();

  const host::Ref& session() const { return session_; }

  // Throws a Failure naming `doing` when the session's last operation failed. Link failures
  // tell the user the device has gone.
  void Check(const std::string& doing);
  void Check(bool ok, const std::string& doing);

 private:
  void OpenPipe();
  // One wait for the device and one session: 0, or the code that kept the session from starting.
  int32_t OpenOnce(int attempt);

  Varnel& varnel_;
  ConnectionOptions options_;
  std::function<void(const std::string&)> say_;
  host::Ref pipe_;
  host::Ref session_;
};

}  // namespace dock
