// Opening the pipe, waiting for the Newton, starting and ending the session.
#include "connection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dil2.h"
#include "errors.h"
#include "interrupt.h"
#include "password.h"

namespace dock {

namespace {

constexpr int32_t kPasswordMismatch = -98406;
constexpr int32_t kBadPassword = -28022;
constexpr int32_t kRetryPassword = -28023;

bool IsPasswordCode(int32_t code) { return code == kPasswordMismatch || code == kBadPassword || code == kRetryPassword; }

constexpr int kPromptAttempts = 3;

// A serial port given by number.
bool SerialPortNumber(const std::string& name, int* port) {
  if (name.empty() || name.size() > 4 || name.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::atoi(name.c_str());
  return true;
}

// Sets a library setting; an empty value removes it.
void SetSetting(const std::string& variable, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(variable.c_str(), value.c_str());
#else
  if (value.empty()) {
    unsetenv(variable.c_str());
  } else {
    setenv(variable.c_str(), value.c_str(), 1);
  }
#endif
}

// The library opens serial port n on the device that DIL2_SERIAL_<n> names.
constexpr int kNamedSerialPort = 1;
void NameSerialDevice(const std::string& device) {
  SetSetting("DIL2_SERIAL_" + std::to_string(kNamedSerialPort), device);
}

// The library reads the MNP window when a pipe is made: set for that, and put back after it.
constexpr char kMnpWindowVariable[] = "DIL2_MNP_WINDOW";
class MnpWindowForOnePipe {
 public:
  explicit MnpWindowForOnePipe(int window) : active_(window > 0) {
    if (!active_) return;
    const char* before = std::getenv(kMnpWindowVariable);
    saved_ = before ? before : "";
    SetSetting(kMnpWindowVariable, std::to_string(window));
  }
  ~MnpWindowForOnePipe() {
    if (active_) SetSetting(kMnpWindowVariable, saved_);
  }
  MnpWindowForOnePipe(const MnpWindowForOnePipe&) = delete;
  MnpWindowForOnePipe& operator=(const MnpWindowForOnePipe&) = delete;

 private:
  bool active_;
  std::string saved_;
};

}  // namespace

Connection::Connection(Varnel& varnel, const ConnectionOptions& options, std::function<void(const std::string&)> say)
    : varnel_(varnel), options_(options), say_(std::move(say)) {}

Connection::~Connection() { Close(); }

void Connection::OpenPipe() {
  host::Host& h = varnel_.host();
  pipe_ = h.make("NewtonDILPipe");
  if (int32_t code = varnel_.Error(pipe_); code != 0)
    throw Failure(kConnection, Describe("starting the Newton library", code));
  MnpWindowForOnePipe window(options_.mnp_window);
  if (options_.serial.empty()) {
    if (!h.call<bool>(pipe_, decl::kOpenTcp, options_.port))
      throw Failure(kConnection, Describe("opening TCP port " + std::to_string(options_.port), varnel_.Error(pipe_)));
  } else {
    int port = 0;
    if (!SerialPortNumber(options_.serial, &port)) {
      NameSerialDevice(options_.serial);  // a device such as /dev/ttyUSB0 or COM3
      port = kNamedSerialPort;
    }
    if (!h.call<bool>(pipe_, decl::kOpenSerial, port, options_.baud))
      throw Failure(kConnection, Describe("opening serial port " + options_.serial, varnel_.Error(pipe_)));
  }
  if (options_.timeout_s > 0) {
    h.call(pipe_, decl::kPipeSetTimeout, options_.timeout_s);
    if (int32_t code = varnel_.Error(pipe_); code != 0) throw Failure(kConnection, Describe("setting the time-out", code));
  }
  // Listen yields false with no error once a device is already asking to connect.
  if (!h.call<bool>(pipe_, decl::kListen) && varnel_.Error(pipe_) != 0)
    throw Failure(kConnection, Describe("listening", varnel_.Error(pipe_)));
}

void Connection::Open() {
  // A password typed at the prompt that the Newton does not take is asked for again, and the
  // Newton connects again, up to this many times in all.
  const int attempts = options_.password_prompt ? kPromptAttempts : 1;
  for (int attempt = 1;; ++attempt) {
    int32_t code = OpenOnce(attempt);
    if (code == 0) return;
    pipe_.reset();
    bool had_password = options_.password_prompt || PasswordInEnvironment();  // typing nothing is a wrong password too
    if (code == kDILErrNoDevicePassword) {
      throw Failure(kConnection, "the Newton has no password, but one was given (" +
                                     std::string(options_.password_prompt ? "typed at --password-prompt" : "in " + std::string(kPasswordVariable)) +
                                     "): connect without one (" + std::to_string(code) + ")");
    }
    if (IsPasswordCode(code) && !had_password) {
      throw Failure(kConnection, "the Newton asks for a password and none was given: use --password-prompt to type it, "
                                 "or set " + std::string(kPasswordVariable) + " in the environment (" +
                                     std::to_string(code) + ")");
    }
    if (IsPasswordCode(code) && attempt < attempts) {
      say_("The Newton did not accept the password typed (" + std::to_string(code) +
           "). Type it again, then connect from the Newton again.");
      continue;
    }
    if (IsPasswordCode(code)) {
      std::string tries = attempts > 1 ? " " + std::to_string(attempts) + " times" : "";
      throw Failure(kConnection, Describe("the Newton did not accept the password" + tries + "; connecting", code));
    }
    throw Failure(kConnection, Describe("connecting to the Newton", code));
  }
}

int32_t Connection::OpenOnce(int attempt) {
  // Asked before the wait, so that the owner types it and then walks over to the Newton.
  Secret typed;
  if (options_.password_prompt) {
    PromptPassword(attempt == 1 ? "Newton password: " : "Newton password (again): ", &typed);
  }
  OpenPipe();
  host::Host& h = varnel_.host();
  std::string where = options_.serial.empty() ? "TCP port " + std::to_string(options_.port) : "serial port " + options_.serial;
  say_("Waiting up to " + std::to_string(options_.wait_s) + " s for the Newton to connect on " + where + "...");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options_.wait_s);
  while (!h.call<bool>(pipe_, decl::kConnectionRequest)) {
    StopIfInterrupted();
    if (std::chrono::steady_clock::now() >= until)
      throw Failure(kConnection, "no Newton connected within " + std::to_string(options_.wait_s) + " s on " + where +
                                     " (--wait sets how long to wait)");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (options_.password_prompt) {
    // The typed password takes the place of the environment's for this session only, and the
    // library's copy is wiped as soon as the session has started (or failed to).
    LendLibraryPassword(typed.c_str());
    typed.Wipe();
    session_ = h.call<host::Ref>(pipe_, decl::kNewSession);
    LendLibraryPassword(nullptr);
  } else {
    session_ = h.call<host::Ref>(pipe_, decl::kNewSession);
  }
  if (!session_) return varnel_.Error(pipe_) != 0 ? varnel_.Error(pipe_) : kDILErrHandshake;
  StopIfInterrupted();
  return 0;
}

void Connection::Close() {
  host::Host& h = varnel_.host();
  if (session_) {
    h.call(session_, decl::kDisconnect);
    session_.reset();
  }
  if (pipe_) {
    h.call(pipe_, decl::kPipeClose);
    pipe_.reset();
  }
}

void Connection::Check(const std::string& doing) {
  int32_t code = varnel_.Error(session_);
  if (code == 0) return;
  if (IsLinkCode(code)) {
    throw Failure(kDataError, doing + " failed: the connection to the Newton was lost: " + CodeMeaning(code) + " (" +
                                  std::to_string(code) + ")");
  }
  throw DeviceFailure(doing, code);
}

void Connection::Check(bool ok, const std::string& doing) {
  if (ok && varnel_.Error(session_) == 0) return;
  Check(doing);
  throw Failure(kDataError, doing + " failed");
}

}  // namespace dock
