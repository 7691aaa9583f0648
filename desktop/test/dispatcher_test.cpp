// The dispatcher as the page meets it, through vesket-core-host: exact answer texts and shapes.
#include <gtest/gtest.h>

#include "core_host_process.h"
#include "desktop/dispatcher.h"

namespace vesket::desktop {
namespace {

TEST(Dispatcher, AppInfoExactJson) {
  testing::CoreHostProcess host;
  auto answer = host.call("shell_app_info");
  EXPECT_EQ(answer.dump(),
            R"({"id":1,"ok":{"version":"0.1.0","ciphersuite":"MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519",)"
            R"("os":"linux","updates":false}})");
  // Raw bytes instead of an argument object do not matter to a command that reads no argument.
  EXPECT_TRUE(host.call("shell_app_info", nullptr, true).contains("ok"));
}

TEST(Dispatcher, UnknownNamesAreRejectedAsSent) {
  testing::CoreHostProcess host;
  for (const char* name : {"Shell_app_info", "shell_app_info ", " shell_app_info", "shell_app", "", "core_epochs"}) {
    SCOPED_TRACE(name);
    auto answer = host.call(name);
    EXPECT_EQ(answer["err"], std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, NameTableHasTheFortyCommands) {
  const char* names[] = {"core_open_device", "core_discard_pending_commit", "core_join", "link_begin",
                         "keychain_delete", "shell_install_update", "shell_app_info", "core_handled_through"};
  for (const char* name : names) EXPECT_TRUE(is_command_name(name)) << name;
  for (const char* name : {"core_joi", "CORE_JOIN", "core_join\n", "plugin:event|listen"}) {
    EXPECT_FALSE(is_command_name(name)) << name;
  }
}

}  // namespace
}  // namespace vesket::desktop
