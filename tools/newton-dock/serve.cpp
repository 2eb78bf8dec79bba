// Serves the package folder to the Newton: the library answers the Newton's browser inside the
// session's Idle, and notes what it did in a browse log that this command reads back.
#include "serve.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "errors.h"
#include "interrupt.h"

namespace dock {

namespace {

namespace fs = std::filesystem;

// Runs a docking session that idles while the library answers the Newton out of the package
// folder. RunServe hands the library the folder and a log path through environment variables,
// opens the connection, then alternates one idle call with reading the log lines added since the
// last turn. Lines it knows become console text, and the outcome of an install also becomes a JSON
// event. A non-zero idle result or an interrupt ends the loop, and that, with the list of failed
// installs, decides the exit status.
constexpr char kIdle[] = "Idle() as Integer";
constexpr char kFolderVariable[] = "DIL2_PACKAGE_FOLDER";
constexpr char kLogVariable[] = "DIL2_BROWSE_LOG";
constexpr auto kIdlePause = std::chrono::milliseconds(10);  // between two idle calls with nothing to do
// An idle call this long was sending a package: the next one follows at once.
constexpr auto kBusyIdle = std::chrono::milliseconds(5);

// An empty value removes the variable on both platforms, since _putenv_s deletes a variable given
// an empty string. Setting relies on this to put back "not set".
void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

// Sets a library setting for the life of the object, and puts back what was there.
class Setting {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object; the constants above do.
  Setting(const char* name, const std::string& value) : name_(name) {
    const char* before = std::getenv(name);
    // Copied before SetVariable runs, because changing the environment may invalidate what getenv
    // returned. A variable that was not set is remembered as "".
    saved_ = before != nullptr ? before : "";
    SetVariable(name, value);
  }
  ~Setting() { SetVariable(name_, saved_); }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  const char* name_;
  std::string saved_;
};

// The browse log: a fresh file in the temporary folder, read line by line as it grows.
class BrowseLog {
 public:
  BrowseLog() {
    std::random_device rd;
    path_ = (fs::temp_directory_path() / ("newton-dock-serve-" + std::to_string(rd()) + std::to_string(rd()) + ".log"))
                .string();
    // Creates the file empty, so that reading works before the first line is written.
    std::ofstream(fs::path(path_), std::ios::trunc);
  }
  ~BrowseLog() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(fs::path(path_), ec);
  }
  const std::string& path() const { return path_; }

  // The whole lines added since the last call, each split at its tabs.
  std::vector<std::vector<std::string>> NewLines() {
    // Opened anew on each call and in binary, so that the characters counted in read_ are byte
    // offsets in the file on Windows too.
    std::ifstream in(fs::path(path_), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> out;
    size_t at = 0;
    // A last line without its line feed is left for the next call. With "send\tA\t5\nins" one line
    // comes out and read_ grows by 9, so "ins" is read again once it is whole.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::vector<std::string> fields;
      std::stringstream line(text.substr(at, end - at));
      for (std::string f; std::getline(line, f, '\t');) fields.push_back(f);
      out.push_back(fields);
    }
    read_ += at;
    return out;
  }

 private:
  std::string path_;
  size_t read_ = 0;
};

// A field the line lacks reads as "", so short log lines need no length check by the caller.
std::string Field(const std::vector<std::string>& fields, size_t i) { return i < fields.size() ? fields[i] : ""; }

}  // namespace

int RunServe(Context& c, const ServeOptions& o) {
  std::error_code ec;
  fs::path folder = fs::absolute(fs::path(o.packages), ec);
  if (ec || !fs::is_directory(folder, ec)) throw Failure(kUsage, o.packages + " is not a folder");
  // Order matters: on every way out the connection goes first, then the two settings are put back,
  // and the log file is removed last.
  BrowseLog log;
  Setting serve_folder(kFolderVariable, folder.string());
  Setting write_log(kLogVariable, log.path());

  Connection link(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); });
  link.Open();
  c.out << "Serving the packages in " << o.packages << " to the Newton.\n"
        << "On the Newton, tap Install Package in the Connection (Dock) application, choose a package and tap\n"
        << "Install; tap Disconnect on the Newton (or press Ctrl-C here) when you are done.\n"
        << std::flush;

  Json events = Json::array();
  std::vector<std::string> failed;
  std::string sending;
  bool newton_left = false;
  while (!newton_left) {
    if (Interrupted()) break;
    auto started = std::chrono::steady_clock::now();
    int32_t rc = c.host().call<int32_t>(link.session(), kIdle);
    bool busy = std::chrono::steady_clock::now() - started >= kBusyIdle;
    // Read before rc is looked at, so what the last idle call logged is still reported when the
    // Newton has left.
    for (const std::vector<std::string>& f : log.NewLines()) {
      const std::string& what = Field(f, 0);
      if (what == "browse") {
        c.Say("The Newton is browsing the packages.");
      } else if (what == "send") {
        sending = Field(f, 1);
        c.Say("Sending " + sending + " (" + Field(f, 2) + " bytes)...");
      } else if (what == "installed") {
        c.out << "Installed " << Field(f, 1) << ".\n" << std::flush;
        events.push_back(Json{{"package", Field(f, 1)}, {"installed", true}});
      } else if (what == "failed" || what == "no answer") {
        // A missing or non-numeric code becomes 0.
        int32_t code = static_cast<int32_t>(std::strtol(Field(f, 2).c_str(), nullptr, 10));
        std::string why = what == "no answer" ? "the Newton did not answer" : Describe("the Newton refused it", code);
        c.out << "Could not install " << Field(f, 1) << ": " << why << ".\n" << std::flush;
        failed.push_back(Field(f, 1));
        events.push_back(Json{{"package", Field(f, 1)}, {"installed", false}, {"code", code}});
      } else if (what == "cancelled") {
        // With a second field one install was stopped; without it the browser was closed, which
        // adds no event. Neither counts as a failure.
        c.out << (f.size() > 1 ? "The owner stopped the install of " + Field(f, 1) + " on the Newton.\n"
                               : "The owner closed the browser on the Newton.\n")
              << std::flush;
        if (f.size() > 1) events.push_back(Json{{"package", Field(f, 1)}, {"installed", false}, {"cancelled", true}});
      } else if (what == "refused") {
        c.Warn("The Newton asked for " + Field(f, 1) + ", which is no package in the folder; nothing was sent.");
      }
    }
    if (rc != 0) {
      newton_left = true;
      break;
    }
    if (!busy) std::this_thread::sleep_for(kIdlePause);
  }
  if (newton_left) {
    c.out << "The Newton disconnected.\n";
  } else {
    link.Close();  // the Newton hears 'disc'
    c.out << "Stopped; the Newton was told.\n";
  }
  // Printed before the throws below, so the events appear even when the command ends with an error
  // status.
  if (c.json) c.out << events.dump(2) << "\n";
  c.out << std::flush;
  // Tested before the failed installs, so Ctrl-C decides the status even if some package was
  // refused.
  if (!newton_left) throw Failure(kInterrupted, "interrupted");
  if (!failed.empty()) {
    std::string names;
    for (const std::string& n : failed) names += (names.empty() ? "" : ", ") + n;
    throw Failure(kDataError, "not installed: " + names);
  }
  return kOk;
}

}  // namespace dock
