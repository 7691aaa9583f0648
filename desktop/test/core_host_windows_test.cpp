// vesket-core-host.exe end to end on Windows: started as a child with pipes, its devices in a fresh
// local app data folder, its device keys and keychain entries in Credential Manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core_host_process.h"

namespace vesket::desktop {
namespace {

TEST(CoreHostWindows, Placeholder) {
  testing::CoreHostProcess host;
  EXPECT_TRUE(host.call("shell_app_info").contains("ok"));
}

}  // namespace
}  // namespace vesket::desktop
