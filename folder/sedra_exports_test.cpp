// The plugin file exports REALPluginMain and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export_table.h"
#include "host/host.h"

namespace {

TEST(SedraExports, OnlyTheEntry) {
#if defined(_WIN32)
  const char* file = "Sedra";
#else
  const char* file = "libsedra";
#endif
  EXPECT_THAT(export_table::ExportedSymbols(host::PluginFile(file)), ::testing::ElementsAre("REALPluginMain"));
}

}  // namespace
