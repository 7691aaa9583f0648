// The dispatcher as the page meets it, through vesket-core-host: exact answer texts and shapes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "core_host_process.h"
#include "desktop/config.h"
#include "desktop/device_registry.h"
#include "desktop/dispatcher.h"
#include "desktop/run.h"
#include "webshell/app.h"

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

namespace vesket::desktop {
namespace {

TEST(Dispatcher, LinkCommandsThroughTheHost) {
  testing::CoreHostProcess host;
  EXPECT_EQ(host.call("link_cancel").dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(host.call("link_code_url", {{"linkId", "abcdefgh"}})["err"].dump(),
            R"({"code":"link_expired","message":"the link expired"})");
  auto key = host.call("link_begin")["ok"];
  ASSERT_TRUE(key.is_string());
  EXPECT_EQ(key.get<std::string>().size(), 43u);
  // An argument that cannot be read never reaches the body: the link stays pending.
  EXPECT_EQ(host.call("link_complete", {{"linkId", "abcdefgh"}, {"userId", "u1"}})["err"],
            "invalid args `sealed` for command `link_complete`: command link_complete missing required key sealed");
  EXPECT_EQ(host.call("link_complete", {{"linkId", "abcdefgh"}, {"userId", "u1"}, {"sealed", "AA=="}})["err"],
            "invalid args `sealed` for command `link_complete`: Invalid padding");
  EXPECT_EQ(host.call("link_complete", {{"linkId", 5}, {"userId", "u1"}, {"sealed", "AA"}})["err"],
            "invalid args `linkId` for command `link_complete`: invalid type: integer `5`, expected a string");
  auto url = host.call("link_code_url", {{"linkId", "abcdefgh"}})["ok"].get<std::string>();
  EXPECT_EQ(url.rfind("vesket://link?v=1&id=abcdefgh&k=" + key.get<std::string>() + "&s=", 0), 0u);
  EXPECT_EQ(host.call("link_complete", {{"linkId", "abcdefgh"}, {"userId", "u1"}, {"sealed", "AA"}})["err"]["message"],
            "the link approval is not valid: not a sealed approval");
}

// Device calls have an executor of their own: while its worker is held, a device call waits and
// another task command still answers.
TEST(Dispatcher, DeviceCallsQueueOnTheirOwnExecutor) {
  webshell::Builder builder;
  ASSERT_TRUE(manage_run_states(builder));
  auto app = builder.build(build_config({}));
  ASSERT_TRUE(app) << app.error().message;
  webshell::Runtime tasks(2);
  const Context context{app->handle(), &tasks};

  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  device_runtime().spawn([&held, released] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();

  auto call = [&](const char* command, nlohmann::json args) {
    auto answer = std::make_shared<std::promise<nlohmann::ordered_json>>();
    webshell::InvokeCall invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.responder = webshell::Responder([answer](bool, nlohmann::ordered_json value) { answer->set_value(std::move(value)); });
    EXPECT_TRUE(dispatch(context, invoke));
    return answer->get_future();
  };
  auto device = call("core_close_device", {{"name", "mls-x"}});
  auto other = call("link_cancel", nlohmann::json::object());
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(other.get(), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(device.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "the device call ran on another worker";
  release.set_value();
  ASSERT_EQ(device.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(device.get().is_null()) << "without a device registry the call is refused";
}

}  // namespace
}  // namespace vesket::desktop
