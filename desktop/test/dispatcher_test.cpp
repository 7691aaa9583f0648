// The dispatcher as the page meets it, through vesket-core-host: exact answer texts and shapes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "core_host_process.h"
#include "desktop/base64url.h"
#include "desktop/config.h"
#include "desktop/device_registry.h"
#include "desktop/dispatcher.h"
#include "desktop/run.h"
#include "update/pending_update.h"
#include "webshell/app.h"
#include "webshell/testing.h"

namespace vesket::desktop {
namespace {

#ifdef _WIN32
constexpr const char* kOs = "windows";
#else
constexpr const char* kOs = "linux";
#endif

TEST(Dispatcher, AppInfoExactJson) {
  testing::CoreHostProcess host;
  auto answer = host.call("shell_app_info");
  EXPECT_EQ(answer.dump(),
            R"({"id":1,"ok":{"version":"0.1.0","ciphersuite":"MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519",)"
            R"("os":")" + std::string(kOs) + R"(","updates":false}})");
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
  // The one table holds the 40 rows; each is found by its own name.
  EXPECT_EQ(command_table().size(), 40u);
  for (const Command& row : command_table()) EXPECT_EQ(find_command(row.name), &row) << row.name;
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

// Device calls queue by device: while one device's queue is held, its call waits, and another device's
// call and another task command still answer.
TEST(Dispatcher, DeviceCallsQueueByDevice) {
  webshell::Builder builder;
  ASSERT_TRUE(manage_run_states(builder));
  auto app = builder.build(build_config({}));
  ASSERT_TRUE(app) << app.error().message;
  webshell::Runtime tasks(2);
  const Context context{app->handle(), &tasks};

  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  device_queues().spawn("mls-x", [&held, released] {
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
  auto other_device = call("core_close_device", {{"name", "mls-y"}});
  auto other = call("link_cancel", nlohmann::json::object());
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(other.get(), nlohmann::ordered_json(nullptr));
  ASSERT_EQ(other_device.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(device.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the call overtook its device's queue";
  release.set_value();
  ASSERT_EQ(device.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(device.get().is_null()) << "without a device registry the call is refused";
}

}  // namespace
}  // namespace vesket::desktop

namespace vesket::desktop {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Lines a page script could send: none ends the host, each gets an answer, and the next call still answers.
TEST(Dispatcher, HostileLinesNeverEndTheHost) {
  testing::CoreHostProcess host;
  const auto app_info_answers = [&] { return host.call("shell_app_info").contains("ok"); };

  host.send_raw(R"({"id":"flag","cmd":"shell_app_info","bytesPayload":"yes"})");
  EXPECT_EQ(host.wait_for_raw("flag")["err"], "the request line's bytesPayload is not a boolean");
  ASSERT_TRUE(app_info_answers());

  // Arguments nested 90,000 deep: refused by key before anything copies them, for main-thread, task
  // and device commands alike.
  for (const char* command : {"shell_set_unread", "link_code_url", "core_close_device"}) {
    SCOPED_TRACE(command);
    host.send_raw(std::string(R"({"id":"deep","cmd":")") + command + R"(","args":{"a":1,"name":)" + nested(90000) + "}}");
    EXPECT_EQ(host.wait_for_raw("deep")["err"], std::string("invalid args `name` for command `") + command +
                                                    "`: the value is nested more than 128 levels deep");
    ASSERT_TRUE(app_info_answers());
  }
  // At the limit the value is read as usual (here: the wrong type).
  host.send_raw(R"({"id":"edge","cmd":"core_close_device","args":{"name":)" + nested(128) + "}}");
  EXPECT_EQ(host.wait_for_raw("edge")["err"],
            "invalid args `name` for command `core_close_device`: invalid type: sequence, expected a string");
  // A deep argument value that is not an object at all is never copied either.
  host.send_raw(R"({"id":"array","cmd":"shell_app_info","args":)" + nested(90000) + "}");
  EXPECT_TRUE(host.wait_for_raw("array").contains("ok"));
  // An id that cannot be echoed safely.
  host.send_raw(R"({"cmd":"shell_app_info","id":)" + nested(90000) + "}");
  EXPECT_EQ(host.wait_for_raw(nullptr)["err"], "the request id is nested too deeply");
  ASSERT_TRUE(app_info_answers());
}

// The answer carries the id exactly as the line spelled it, or the line is refused: a caller must be
// able to match every answer it gets. One call at a time, so the next line is its answer.
TEST(Dispatcher, RequestIdsComeBackAsSentOrAreRefused) {
  testing::CoreHostProcess host;
  const auto answer_to = [&](const std::string& id) {
    host.send_raw(R"({"cmd":"shell_app_info","id":)" + id + "}");
    return host.read_line();
  };
  const std::string refused =
      R"({"id":null,"err":"the request id holds a number that is not an integer of at most 2^53 - 1"})";
  struct Row {
    const char* id;
    bool echoed;
  };
  const Row rows[] = {
      {"9007199254740991", true},       {"-9007199254740991", true},   {R"("18446744073709551617")", true},
      {R"({"n":[1,"x"]})", true},        {"null", true},
      {"9007199254740992", false},      {"-9007199254740992", false},  {"18446744073709551615", false},
      {"18446744073709551616", false},  {"1e3", false},                {"0.5", false},
      {R"({"n":[1,9007199254740993]})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const std::string line = answer_to(row.id);
    if (row.echoed) {
      EXPECT_TRUE(line.starts_with(std::string(R"({"id":)") + row.id + R"(,"ok":)")) << line;
    } else {
      EXPECT_EQ(line, refused);
    }
  }
}

// A page string with a lone surrogate (JSON.stringify writes it as an escape) is read with U+FFFD in its
// place, in arguments the command reads and in those it ignores alike; the call is not lost over it.
TEST(Dispatcher, LoneSurrogatesAreReadAsReplacementCharacters) {
  testing::CoreHostProcess host;
  // One call at a time: the next output line is its answer, whatever id it carries (a line the host
  // cannot read is answered with a null id).
  const auto answer = [&](const std::string& line) {
    host.send_raw(line);
    return nlohmann::json::parse(host.read_line());
  };
  auto ignored = answer(R"({"id":"ignored","cmd":"shell_app_info","args":{"sender":"Ali \ud83d"}})");
  EXPECT_EQ(ignored["id"], "ignored");
  EXPECT_EQ(ignored["ok"]["version"], "0.1.0");
  auto read = answer(R"({"id":"read","cmd":"core_signature_key","args":{"name":"d\udc00\ud800x","extra":["\udfff"]}})");
  EXPECT_EQ(read["err"]["message"], "invalid input: device d\xEF\xBF\xBD\xEF\xBF\xBDx is not open");
  auto pair = answer(R"({"id":"pair","cmd":"core_signature_key","args":{"name":"\ud83d\ude00"}})");
  EXPECT_EQ(pair["err"]["message"], "invalid input: device \xF0\x9F\x98\x80 is not open");
}

TEST(Dispatcher, ErrorTextsQuoteOnlyTheStartOfAValue) {
  testing::CoreHostProcess host;
  const std::string huge(10 << 20, 'x');
  auto wrong_type = host.call("core_handled_through", {{"name", "d"}, {"chatId", 5}});
  EXPECT_EQ(wrong_type["err"], "invalid args `chatId` for command `core_handled_through`: invalid type: integer `5`, expected a string");
  auto answer = host.call("core_history", {{"name", "d"}, {"chatId", "c"}, {"limit", huge}});
  EXPECT_EQ(answer["err"], "invalid args `limit` for command `core_history`: invalid type: string \"" +
                               std::string(128, 'x') + "...\", expected u32");
  // A prefix never cuts a UTF-8 sequence in two: 127 ASCII bytes, then a two-byte letter that would end at 129.
  const std::string mixed = std::string(127, 'a') + "\xd8\xb3" + huge.substr(0, 100);
  EXPECT_EQ(host.call("core_history", {{"name", "d"}, {"chatId", "c"}, {"limit", mixed}})["err"],
            "invalid args `limit` for command `core_history`: invalid type: string \"" + std::string(127, 'a') +
                "...\", expected u32");
  EXPECT_EQ(host.call("core_signature_key", {{"name", huge}})["err"]["message"],
            "invalid input: device " + std::string(128, 'x') + "... is not open");
  EXPECT_EQ(host.call(huge)["err"], "Command " + std::string(128, 'x') + "... not found");
  EXPECT_EQ(host.call("keychain_get", {{"key", huge}})["err"]["message"].get<std::string>().size(),
            std::string("invalid input: the keychain only holds the app's own keys, not \"\"").size() + 131);
}

// Group and chat ids are bounded before any device work: a 7.5 MB group id is refused at once.
TEST(Dispatcher, GroupAndChatIdsHaveASizeLimit) {
  testing::CoreHostProcess host;
  const auto group_id = [](std::size_t size) { return encode_base64url(Bytes(size, 'g')); };
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* message;
  };
  const Case cases[] = {
      {"core_create_group", {{"name", "d"}, {"groupId", group_id(7'500'000)}}, "invalid input: a group id is at most 256 bytes"},
      {"core_create_group", {{"name", "d"}, {"groupId", group_id(257)}}, "invalid input: a group id is at most 256 bytes"},
      {"core_create_group", {{"name", "d"}, {"groupId", group_id(256)}}, "invalid input: device d is not open"},
      {"core_epoch", {{"name", "d"}, {"groupId", group_id(300)}}, "invalid input: a group id is at most 256 bytes"},
      {"core_handled_through", {{"name", "d"}, {"chatId", std::string(257, 'c')}}, "invalid input: a chat id is at most 256 bytes, with no control characters"},
      {"core_handled_through", {{"name", "d"}, {"chatId", std::string(256, 'c')}}, "invalid input: device d is not open"},
      {"core_receive",
       {{"name", "d"}, {"chatId", std::string(5'000'000, 'c')}, {"seq", 1}, {"sentAtMs", 0}, {"message", ""}, {"sealed", false}},
       "invalid input: a chat id is at most 256 bytes, with no control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = host.call(c.command, c.args);
    EXPECT_EQ(answer["err"]["code"], "invalid_input");
    EXPECT_EQ(answer["err"]["message"], c.message);
  }
}

// A body that throws still answers, as the command's error, on every kind of executor; the executors
// keep running afterwards.
TEST(Dispatcher, ABodyThatThrowsStillAnswers) {
  webshell::Builder builder;
  ASSERT_TRUE(manage_run_states(builder));
  auto app = builder.build(build_config({}));
  ASSERT_TRUE(app) << app.error().message;
  webshell::Runtime tasks(1);
  const Context context{app->handle(), &tasks};

  static const Command throwing[] = {
      {"shell_x", Runs::Main, [](const Context&, const Args&) -> ArgResult<Outcome> { throw std::runtime_error("boom"); }},
      {"link_x", Runs::Task, [](const Context&, const Args&) -> ArgResult<Outcome> { throw std::length_error("too long"); }},
      {"core_x", Runs::Device, [](const Context&, const Args&) -> ArgResult<Outcome> { throw 42; }},
  };
  const std::pair<const Command*, const char*> expected[] = {
      {&throwing[0], "the command failed unexpectedly: boom"},
      {&throwing[1], "the command failed unexpectedly: too long"},
      {&throwing[2], "the command failed unexpectedly: unknown failure"},
  };
  for (auto [command, message] : expected) {
    SCOPED_TRACE(command->name);
    for (int round = 0; round < 2; ++round) {
      auto answer = std::make_shared<std::promise<std::pair<bool, nlohmann::ordered_json>>>();
      webshell::InvokeCall call;
      call.command = std::string(command->name);
      call.responder = webshell::Responder(
          [answer](bool ok, nlohmann::ordered_json value) { answer->set_value({ok, std::move(value)}); });
      dispatch_command(*command, context, call);
      auto future = answer->get_future();
      ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      auto [ok, value] = future.get();
      EXPECT_FALSE(ok);
      EXPECT_EQ(value.dump(), nlohmann::ordered_json({{"code", "shell"}, {"message", message}}).dump());
    }
  }
}

}  // namespace
}  // namespace vesket::desktop

namespace vesket::desktop {
namespace {

// The slow parts of shell_notify (the notification server) and shell_install_update (verifying and
// writing the package) run on the background executor: while it is held, both calls stay unanswered
// and the main thread still answers other commands at once; released, both answer.
TEST(Dispatcher, SlowShellWorkLeavesTheMainThreadFree) {
  webshell::Builder builder;
  ASSERT_TRUE(manage_run_states(builder));
  builder.notifications();
  auto app = builder.build(build_config({}));
  ASSERT_TRUE(app) << app.error().message;
  webshell::Runtime tasks(1);
  const Context context{app->handle(), &tasks};
  app->handle().try_state<PendingUpdate>()->store({"0.2.0", "", ""}, update::Package(1 << 20, 7));

  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  background_runtime().spawn([&held, released] {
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
  auto notified = call("shell_notify", {{"title", "t"}, {"body", "b"}});
  auto installed = call("shell_install_update", nlohmann::json::object());
  auto info = call("shell_app_info", nlohmann::json::object());
  ASSERT_EQ(info.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a main-thread command waited";
  EXPECT_EQ(notified.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(installed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_TRUE(webshell::testing::shown_notifications(app->handle()).empty());

  release.set_value();
  ASSERT_EQ(notified.wait_for(std::chrono::seconds(20)), std::future_status::ready);
#ifdef _WIN32
  // The Windows build has no toast notifier yet: the call answers its refusal, from the executor too.
  EXPECT_EQ(notified.get()["message"],
            "invalid input: notification: this build cannot show desktop notifications on Windows yet");
#else
  EXPECT_EQ(notified.get(), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(webshell::testing::shown_notifications(app->handle()),
            (std::vector<webshell::Notification>{{"t", "b"}}));
#endif
  ASSERT_EQ(installed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(installed.get().dump(), R"({"code":"updater","message":"updates are not configured"})");
  // The pair was taken on the main thread: a second call finds nothing.
  EXPECT_EQ(call("shell_install_update", nlohmann::json::object()).get().dump(),
            R"({"code":"no_pending_update","message":"no update is waiting to be installed"})");
}

}  // namespace
}  // namespace vesket::desktop
