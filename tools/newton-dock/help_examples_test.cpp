// Every example that --help shows, split by the shell as typed and run against the simulated
// Newton (POSIX: the examples are quoted for its shells).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dock_fixture.h"
#include "sim/device.h"

namespace dock {
namespace {

namespace fs = std::filesystem;

// The words the shell makes of `line`, as a program would get them.
std::vector<std::string> ShellWords(const std::string& line) {
  FILE* p = popen(("printf '%s\\0' " + line).c_str(), "r");
  std::vector<std::string> words;
  if (!p) return words;
  std::string all;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
  pclose(p);
  std::string word;
  for (char c : all) {
    if (c == '\0') words.push_back(word), word.clear();
    else word += c;
  }
  return words;
}

class HelpExamplesTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    saved_ = fs::current_path();
    fs::current_path(Path(""));
  }
  void TearDown() override {
    fs::current_path(saved_);
    DockTest::TearDown();
  }
  fs::path saved_;
};

TEST_F(HelpExamplesTest, EveryExampleWorksAsTyped) {
  {
    std::ofstream pkg("Hello.pkg", std::ios::binary);
    std::vector<uint8_t> bytes = sim::MakePackage("demo:hello", std::vector<uint8_t>(500, 1));
    pkg.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // In an order where each example finds what it needs: the backup before what reads it.
  int run = 0;
  for (const char* command : {"", "info", "stores", "soups", "backup", "dump", "restore", "export", "import", "install", "call",
                              "status"}) {
    std::vector<std::string> args;
    if (*command) args.push_back(command);
    args.push_back("--help");
    Result help = Offline(args);
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    bool examples = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Examples:") examples = true;
      if (!examples || line.rfind("  newton-dock ", 0) != 0) continue;
      SCOPED_TRACE(line);
      std::vector<std::string> words = ShellWords(line.substr(2));
      ASSERT_GE(words.size(), 2u);
      ASSERT_EQ(words[0], "newton-dock");
      words.erase(words.begin());
      if (*command) {
        EXPECT_NE(std::find(words.begin(), words.end(), command), words.end());
      }
      bool offline = words[0] == "export" || std::find(words.begin(), words.end(), "--backup") != words.end();
      if (words[0] == "backup") fs::remove_all(words.back());  // the top-level help backs up too
      Result r = offline ? Offline(words) : Dock(words);
      EXPECT_EQ(r.status, 0) << r.err;
      ++run;
    }
  }
  EXPECT_GE(run, 20);
  // The list of an argument is one literal: the device's Length counts its three elements.
  Result length = Dock({"call", "Length", "[1, 2, 3]"});
  EXPECT_EQ(length.out, "3\n") << length.err;
}

}  // namespace
}  // namespace dock
