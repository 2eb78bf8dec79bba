// Tests of record checking (a plugin with bad records, files that are no plugin) and of the export table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "export_table.h"
#include "host/host.h"

using ::testing::HasSubstr;

namespace {

// Feeds the host plugins and files that are wrong in known ways and compares the complaints word
// for word. Inspecting keeps a faulty plugin loaded so that its remaining records can be looked
// at, while loading the same file must throw and leave nothing behind. The second half reads
// export tables straight from file bytes: first from intact libraries, to see which names they
// give away, then from shortened and altered copies, where a std::runtime_error is an accepted
// outcome.
TEST(Records, EveryBadRecordIsReportedClearly) {
  host::Host host;
  std::vector<std::string> problems;
  host::Plugin* p = host.inspect(host::PluginFile("bad_plugin"), &problems);
  ASSERT_NE(p, nullptr);
  const char* expected[] = {
      "RegisterPluginVersion(4): the host supports version 5",
      "class OldVersion: record version 4, expected 5",
      "class BadDeclarations: method 1 \"Broken(x as Integer\": expected ',' or ')' after parameter 'x'",
      "class BadDeclarations: method 4 \"Point(ByRef s as String)\": ByRef is supported for Integer parameters only (parameter 's')",
      "class BadDeclarations: method 5 \"NoFunction()\": the function is null",
      "class BadDeclarations: method 6 \"Flagged()\": word 1 must be 0",
      "class BadDeclarations: method 8 \"Twice()\": registered twice",
      "class BadProperties: property 1 (Beyond): the direct-access field at offset 6 (4 bytes) lies outside the 8-byte instance data",
      "class BadProperties: property 2 (Edge): the direct-access field at offset 8 (1 bytes) lies outside the 8-byte instance data",
      "class BadProperties: property 5 (Unreadable): the getter is null",
      "class BadProperties: property 6 (Fits): a property of this name is already registered",
      "class BadCounts: property count is 2 but the table is null",
      "class BadCounts: event count -1 is out of range",
      "class BadEvents: event 3 \"Ring(times as Integer)\": an event of this name is already registered",
      "class Extras: a superclass name is not supported (word 2 must be 0)",
      "class Extras: event instances are not supported (words 13 and 14 must be 0)",
      "class Extras: interfaces are not supported (word 15 must be 0)",
      "class BadDeclarations: a class of this name is already registered",
      "class Not a name: the name \"Not a name\" is not a name",
      "global method (null declaration): the declaration is null",
      "global method \"Two Words()\": unexpected text 'Words()'",
      // Checked once registration is over:
      "class BadDeclarations: method \"Take(x as Widget)\": parameter 'x' names the unknown type Widget",
      "class BadDeclarations: method \"Give() as Widget\": the result names the unknown type Widget",
      "class BadProperties: property Strange names the unknown type Widget",
      "class BadEvents: event \"Fire(x as Widget)\": parameter 'x' names the unknown type Widget",
      "global method \"Lost() as Nowhere\": the result names the unknown type Nowhere",
  };
  // The order is free but the set is exact, so an additional or repeated problem fails the test as
  // well as a lost one.
  EXPECT_THAT(problems, ::testing::UnorderedElementsAreArray(expected));
  // A later class named by an earlier one is fine; so are the good records around the bad ones.
  EXPECT_NE(host.findClass("Later"), nullptr);
  // Four bad or good globals were registered in all. The null declaration and \"Two Words()\"
  // could not be parsed and are dropped, while \"Lost() as Nowhere\" parses and stays listed in
  // spite of its unknown type.
  ASSERT_EQ(p->globals().size(), 2u);  // the ones whose declaration could be read
  EXPECT_EQ(p->globals()[1].declaration, "Good() as Integer");
  EXPECT_TRUE(host.unload(*p));
}

// Loading applies the same checks as inspect but turns the collected problems into one LoadError.
TEST(Records, LoadRejectsThePluginWithEveryProblem) {
  host::Host host;
  try {
    host.load(host::PluginFile("bad_plugin"));
    FAIL() << "loaded";
  } catch (const host::LoadError& e) {
    // The number must match the length of the expected list in the test above; a record added to
    // bad_plugin changes both.
    EXPECT_EQ(e.problems().size(), 26u);
    EXPECT_THAT(e.what(), HasSubstr("bad_plugin"));
    // The problems follow the heading one per line, indented by two spaces, with the version
    // complaint first.
    EXPECT_THAT(e.what(), HasSubstr("was rejected:\n  RegisterPluginVersion(4): the host supports version 5\n"));
  }
  EXPECT_TRUE(host.plugins().empty());
  // Later is a good class, yet it must vanish too: a rejected plugin leaves none of its classes
  // registered.
  EXPECT_EQ(host.findClass("Later"), nullptr);
}

// One path cannot be loaded at all, the other loads but lacks the entry point. Both must end in a
// LoadError with a single problem, and the host must list no plugin afterwards.
TEST(Records, FilesThatAreNoPlugin) {
  host::Host host;
  struct Case {
    std::string path;
    const char* problem;
  } cases[] = {
      {host::PluginFile("no_such_plugin"), "cannot load "},
      {host::PluginFile("no_entry"), "the file exports no REALPluginMain"},
  };
  for (const Case& c : cases) {
    try {
      host.load(c.path);
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would end the test.
      ADD_FAILURE() << c.path << " loaded";
    } catch (const host::LoadError& e) {
      ASSERT_EQ(e.problems().size(), 1u);
      EXPECT_THAT(e.problems()[0], HasSubstr(c.problem));
    }
  }
  EXPECT_TRUE(host.plugins().empty());
}

// Binary mode keeps Windows from translating line ends, which would shift the offsets. A file that
// cannot be opened gives an empty vector, which the size check in the caller catches.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ExportTable, TestPluginsExportOnlyTheirEntry) {
  EXPECT_EQ(export_table::ExportedSymbols(host::PluginFile("test_plugin")), std::vector<std::string>{"REALPluginMain"});
  EXPECT_EQ(export_table::ExportedSymbols(host::PluginFile("bad_plugin")), std::vector<std::string>{"REALPluginMain"});
  // The library without an entry point still has one export, so the reader is shown to report
  // other names than REALPluginMain.
  EXPECT_EQ(export_table::ExportedSymbols(host::PluginFile("no_entry")), std::vector<std::string>{"Unrelated"});
}

#if !defined(_WIN32)
// The vectors are compared element by element, so the order of the names counts as well.
TEST(ExportTable, DebugOutputStandInExportsItsInterfaceAlone) {
  EXPECT_EQ(export_table::ExportedSymbols(host::PluginFile("libwin32_debug_output")),
            (std::vector<std::string>{"DebugOutputCount", "DebugOutputSetEcho", "DebugOutputText", "OutputDebugStringA"}));
}
#endif

TEST(ExportTable, DamagedFilesAreErrorsNotCrashes) {
  std::vector<unsigned char> good = ReadFile(host::PluginFile("test_plugin"));
  // The loops below cut at lengths up to 1023, so the file has to be longer than that.
  ASSERT_GT(good.size(), 1024u);
  EXPECT_THROW(export_table::ExportedSymbolsOf({}), std::runtime_error);
  EXPECT_THROW(export_table::ExportedSymbolsOf({'M', 'Z'}), std::runtime_error);
  EXPECT_THROW(export_table::ExportedSymbols("no such file"), std::runtime_error);
  // Every cut of the header and of the last 4 KiB, and a sample in between; every byte of the
  // headers set to 0xFF. Each must give names or an error, never read outside the bytes.
  std::vector<size_t> cuts;
  for (size_t n = 0; n < 1024; ++n) cuts.push_back(n);
  // The step of 509 keeps the number of parses small in the middle of the file.
  for (size_t n = 1024; n < good.size(); n += 509) cuts.push_back(n);
  // For a file of 4 KiB or less this starts at 0. Lengths may then occur twice, which costs time
  // but changes nothing.
  for (size_t n = good.size() > 4096 ? good.size() - 4096 : 0; n < good.size(); ++n) cuts.push_back(n);
  for (size_t n : cuts) {
    // Copying the first n bytes into a vector of their own makes n the real end of the data,
    // instead of a limit inside a larger buffer.
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    // Any exception other than std::runtime_error escapes this catch and fails the test.
    try {
      export_table::ExportedSymbolsOf(cut);
    } catch (const std::runtime_error&) {
    }
  }
  for (size_t i = 0; i < 512 && i < good.size(); ++i) {
    // Starting from a fresh copy keeps the damage to one byte per round.
    std::vector<unsigned char> bad = good;
    bad[i] = 0xFF;
    try {
      export_table::ExportedSymbolsOf(bad);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
