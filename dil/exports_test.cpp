// DIL2's file exports the functions of its interface headers and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "export_table.h"

namespace {

std::vector<std::string> Declared() {
  std::vector<std::string> names;
  std::stringstream list(DIL2_DECLARED);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Dil2Exports, ExactlyTheDeclaredFunctions) {
  std::vector<std::string> declared = Declared();
  ASSERT_GT(declared.size(), 100u);
  EXPECT_EQ(std::adjacent_find(declared.begin(), declared.end()), declared.end()) << "a name declared twice";
  // The test runs in the folder that holds the library.
  EXPECT_EQ(export_table::ExportedSymbols(DIL2_FILE), declared);
}

}  // namespace
