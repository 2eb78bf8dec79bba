// newton-sim: a simulated Newton that calls in to a desktop over TCP or a serial line and answers its Dock commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "password_input.h"
#include "sim/serial_transport.h"
#include "sim/simulator.h"
#include "sim/tcp_transport.h"

namespace {

// Printed to standard output for --help with exit status 0, but to standard error with status 2
// after a missing or bad value, so the text never mixes with expected output on a wrong call.
// Defaults and ranges quoted here are plain text; they have to be kept in step by hand with the
// initial values and limits in main.
const char kUsage[] =
    "usage: newton-sim [options]\n"
    "  --host NAME          desktop to call (default 127.0.0.1)\n"
    "  --port N             its Dock port (default 3679)\n"
    "  --mnp-over-tcp       carry the session in MNP frames inside TCP, as the Newton emulator does\n"
    "  --serial DEVICE      call over this serial line (or pseudo-terminal) with MNP, not over TCP\n"
    "  --baud N             its speed: 2400 to 230400 (default 38400)\n"
    "  --ask-password       ask for the device's password on the terminal; without this option it\n"
    "                       is the NEWTON_SIM_PASSWORD variable (unset: none). It is never taken from\n"
    "                       the command line, where every user of the machine could read it.\n"
    "                       NEWTON_SIM_PASSWORD_ATTEMPTS: what the owner enters at each attempt, one\n"
    "                       per line, when the desktop asks again (default: the password each time)\n"
    "  --plain-key          without a password, send the desktop's challenge back unencrypted\n"
    "  --protocol 9|10      a Newton OS 1.x (9) or 2.x (10, default) device\n"
    "  --entries N          Names, Dates and Notes entries on the internal store, each (default 300,\n"
    "                       at most 100000)\n"
    "  --card-entries N     Notes on the card store, 0 for no card (default 40, at most 100000)\n"
    "  --seed N             seed of the generated contents (default 1)\n"
    "  --empty              both stores and their soups, without entries\n"
    "  --fault FAULT        a fault to commit (repeatable):\n"
    "                         drop:N[:reset]  drop-read:N[:reset]  stall:N[:MS]  trickle:BYTES:MS\n"
    "                         corrupt:N[:MASK]  error:CMD:CODE[:NTH]  oversize:CMD[:LEN]  garbage:CMD[:LEN]\n"
    "                       on the device's own packets (CMD such as entr, N from 1, 0 every one):\n"
    "                         repeat:CMD:N[:MS|next|same]  late:CMD:N:MS[:HELO]\n"
    "                       with MNP (FRAME is lr, lt or la):\n"
    "                         frame-drop:FRAME:N  frame-dup:FRAME:N  frame-corrupt:FRAME:N[:MASK]\n"
    "                         ack-delay:N:MS  ack-stop:N  send-ld:N[:REASON]  silent:N\n"
    "                         frame-loss:DROP%:CORRUPT%[:IN_DROP%:IN_CORRUPT%[:SEED]]\n"
    "  --browse STEPS       once the desktop has ended its operation (opdn), play the owner who taps\n"
    "                       Install Package and browses: comma-separated steps into:FOLDER, up, drive\n"
    "                       or drive:NAME, info:FILE, pick:FILE (install it), cancel-after:BYTES (after\n"
    "                       a pick: cancel its transfer), cancel, wait:MS; into!, info! and pick! send\n"
    "                       a name the listing does not show. Each pick or cancel ends a browse; the\n"
    "                       next step starts another. Then the owner disconnects. Exit status 1 when\n"
    "                       a step failed or did not run\n"
    "  --owner-pause MS     how long the desktop idles before the owner taps (default 1000)\n"
    "  --sessions N         connections to make one after another (default 1)\n"
    "  --wait MS            keep trying to reach the desktop for this long (default 10000)\n"
    "  --verbose            log the session to standard error\n"
    "  --make-package FILE NAME   write a small, well-formed package called NAME to FILE and exit\n";

// Parses a whole number within min and max inclusive, and leaves *out untouched on failure, so a
// caller's default survives. Base 0 lets strtol take prefixes: "0x10" is 16 and "010" is octal, 8.
bool Number(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  // An end still at the start means no digits were found, which covers empty text; a character
  // left over rejects input such as "12x".
  if (end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Parses the options, settles the password, builds one simulator and serves the sessions one after
// another on it, so the device's contents carry over between them. Exit status 2 means bad options
// or no password entered; 1 means an unwritable package file, a line or desktop that could not be
// reached, or at least one failed session; 0 is success.
int main(int argc, char** argv) {
  sim::SimulatorOptions options;
  std::string host = "127.0.0.1";
  std::string serial;
  long port = 3679, sessions = 1, wait_ms = 10000, baud = 38400;
  bool verbose = false, ask_password = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it. In the conditions below it stands after the
    // name test and &&, so it runs only for the matching option. When the value then fails its
    // check, as in "--port 70000", `a` still holds the option's name, no later branch matches it,
    // and the final else reports it.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "newton-sim: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      // The argument is taken as it stands, even one that looks like an option: "--host --verbose"
      // sets the host to "--verbose".
      return argv[++i];
    };
    // Scratch for values that need a cast or a unit before they are stored. Port, baud, sessions
    // and wait are written by Number straight into their variables, which is why their branches
    // are empty.
    long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--host") {
      host = value();
    } else if (a == "--port" && Number(value(), 1, 65535, &port)) {
    } else if (a == "--mnp-over-tcp") {
      options.mnp.enabled = true;
    } else if (a == "--serial") {
      serial = value();
      options.mnp.enabled = true;
    } else if (a == "--baud" && Number(value(), 1, 10000000, &baud) &&
               sim::SerialSpeedSupported(static_cast<uint32_t>(baud))) {
    } else if (a == "--password") {
      // Recognised only to refuse it with its own explanation; the value that follows is neither
      // read nor echoed.
      std::fputs("newton-sim: --password is no more: set NEWTON_SIM_PASSWORD or give --ask-password "
                 "(a password on the command line is visible to every user of the machine)\n", stderr);
      return 2;
    } else if (a == "--ask-password") {
      ask_password = true;
    } else if (a == "--plain-key") {
      options.plain_key_without_password = true;
    } else if (a == "--protocol" && Number(value(), 9, 10, &n)) {
      options.protocol = static_cast<int>(n);
    } else if (a == "--entries" || a == "--card-entries") {
      // Checked inside the branch rather than in its condition, so that a bad count gets a message
      // stating the limit instead of the general usage text.
      if (!Number(value(), 0, sim::kMaxContentEntries, &n)) {
        std::fprintf(stderr, "newton-sim: %s is 0 to %u (the simulated device holds its contents in memory)\n",
                     a.c_str(), static_cast<unsigned>(sim::kMaxContentEntries));
        return 2;
      }
      (a == "--entries" ? options.content.entries : options.content.card_entries) = static_cast<uint32_t>(n);
    } else if (a == "--seed" && Number(value(), 0, 0x7FFFFFFF, &n)) {
      options.content.seed = static_cast<uint32_t>(n);
    } else if (a == "--empty") {
      options.content.empty = true;
    } else if (a == "--fault") {
      std::string message;
      if (!sim::ParseFault(value(), &options.faults, &message)) {
        std::fprintf(stderr, "newton-sim: %s\n", message.c_str());
        return 2;
      }
    } else if (a == "--browse") {
      std::string message;
      if (!sim::ParseBrowse(value(), &options.browse, &message)) {
        std::fprintf(stderr, "newton-sim: %s\n", message.c_str());
        return 2;
      }
    } else if (a == "--owner-pause" && Number(value(), 0, 3600000, &n)) {
      options.browse.owner_pause = std::chrono::milliseconds(n);
    } else if (a == "--sessions" && Number(value(), 1, 1000000, &sessions)) {
    } else if (a == "--wait" && Number(value(), 0, 3600000, &wait_ms)) {
    } else if (a == "--make-package") {
      // Two separate statements fix the order, FILE and then NAME; as arguments of one call they
      // could be evaluated in either order.
      std::string file = value();
      std::string name = value();
      std::vector<uint8_t> payload(256);
      for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(k);
      std::vector<uint8_t> package = sim::MakePackage(name, payload);
      FILE* f = std::fopen(file.c_str(), "wb");
      bool ok = f && std::fwrite(package.data(), 1, package.size(), f) == package.size();
      // fclose stands first so that it runs even after a short write. Its result counts because
      // buffered bytes may reach the disk only here, and a full disk can show up this late.
      if (f) ok = std::fclose(f) == 0 && ok;
      if (!ok) std::fprintf(stderr, "newton-sim: cannot write %s\n", file.c_str());
      return ok ? 0 : 1;
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "newton-sim: bad option or value: %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Done after the loop, so a bad option is reported before anyone is prompted. When the prompt is
  // used, NEWTON_SIM_PASSWORD is not consulted.
  if (ask_password) {
    if (!sim::AskPassword("Password of the simulated Newton: ", &options.password)) {
      std::fputs("newton-sim: no password was entered\n", stderr);
      return 2;
    }
  } else if (const char* env = std::getenv("NEWTON_SIM_PASSWORD")) {
    // A variable that is set but empty acts like an unset one: the device has no password.
    options.password = env;
  }
  if (const char* env = std::getenv("NEWTON_SIM_PASSWORD_ATTEMPTS")) options.password_entries = sim::Lines(env);
  if (verbose) options.log = [](const std::string& line) { std::fprintf(stderr, "newton-sim: %s\n", line.c_str()); };

  // The options are moved away here; from now on they must be reached through simulator.options().
  sim::Simulator simulator(std::move(options));
  int failures = 0;
  std::unique_ptr<sim::Transport> line;  // a serial line stays open from one session to the next
  if (!serial.empty()) {
    std::string error;
    line = sim::OpenSerial(serial, static_cast<uint32_t>(baud), &error);
    if (!line) {
      std::fprintf(stderr, "newton-sim: %s\n", error.c_str());
      return 1;
    }
    // A serial line has no connection attempt to repeat, so --wait instead limits how long the
    // device keeps calling with its LR. This replaces the 60 s default, and must happen before the
    // first Serve.
    simulator.options().mnp.open_limit = std::chrono::milliseconds(wait_ms);
  }
  const bool owner_plan = !simulator.options().browse.steps.empty();
  // A session went as it should: the desktop's disc, or with a plan the owner's after every step.
  auto finished = [&](long s, sim::SessionEnd end, size_t outcomes_before) {
    // With an owner's plan, a `disc` from the desktop counts as a failure, since it ended the
    // session before the owner did.
    bool ok = owner_plan ? end == sim::SessionEnd::kOwnerDisconnected : end == sim::SessionEnd::kDisconnected;
    std::vector<sim::BrowseOutcome> outcomes = simulator.browse_outcomes();
    // Outcomes pile up over all sessions, so only those added by this one are looked at: with 3
    // before and 5 now, indexes 3 and 4.
    for (size_t k = outcomes_before; k < outcomes.size(); ++k) {
      const sim::BrowseOutcome& o = outcomes[k];
      std::fprintf(stderr, "newton-sim: %s: %s%s\n", o.step.c_str(), o.ok ? "" : "failed: ", o.detail.c_str());
      ok = ok && o.ok;
    }
    if (verbose || !ok) std::fprintf(stderr, "newton-sim: session %ld: %s\n", s + 1, sim::SessionEndName(end));
    if (!ok) ++failures;
  };
  for (long s = 0; s < sessions; ++s) {
    // Must be read before Serve, which adds to the list.
    size_t before = simulator.browse_outcomes().size();
    if (line) {
      finished(s, simulator.Serve(*line), before);
      continue;
    }
    std::unique_ptr<sim::Transport> link;
    std::string error;
    // Each session gets its own full wait, on a clock that changes to the system time do not
    // disturb.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      link = sim::ConnectTcp(host, static_cast<uint16_t>(port), std::chrono::milliseconds(2000), &error);
      // Tested after the attempt, so "--wait 0" still tries once. The wait can be overrun: with
      // 10000, a check at 9950 ms passes, the next attempt starts at 10050 and may last until
      // 12050.
      if (link || std::chrono::steady_clock::now() >= give_up) break;
      // A refused connection can fail at once; the pause keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!link) {
      std::fprintf(stderr, "newton-sim: %s\n", error.c_str());
      // An unreachable desktop abandons the remaining sessions, whereas a session that merely
      // failed is counted and the next one still runs.
      return 1;
    }
    finished(s, simulator.Serve(*link), before);
  }
  // The count is reduced to 0 or 1 because many systems keep only the low 8 bits of an exit
  // status, where 256 failures would read as success.
  return failures == 0 ? 0 : 1;
}
