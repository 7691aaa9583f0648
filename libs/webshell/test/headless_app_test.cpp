/*
 * Drives the app loop headlessly, with no window, to check the order of the set-up hook, the
 * invoke handler and the built-in event commands, and how run() ends. Each test builds an app from
 * base_config() through Builder, queues work with run_on_main or a runtime task, then calls run().
 * After run() returns, the test reads the answers that call() collected. Responders may fire on a
 * worker thread, so pushes to the shared vector are taken under answers_mutex.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "webshell/app.h"

namespace webshell {
namespace {

// Gives one default window, which the other tests treat as labelled main, and grants only the
// listen and unlisten event commands to that label; these permissions decide which event calls
// below succeed.
Config base_config() {
  Config config;
  config.product_name = "Test";
  config.version = "0.1.0";
  config.identifier = "org.example.webshell-test";
  config.windows.push_back(WindowConfig{});
  config.permissions = {{"plugin:event|listen", "main", true}, {"plugin:event|unlisten", "main", true}};
  return config;
}

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;
};

// Dispatches one call (main thread) and collects its answer, from whichever
// thread gives it; `exit_after` answers end the loop with status 3.
std::mutex answers_mutex;
// The responder holds out by reference, so the vector must outlive every answer. With the default
// exit_after of 0 the loop is never ended here, because out already holds at least one answer when
// its size is compared.
void call(AppHandle app, std::string command, nlohmann::json args, std::string label,
          std::vector<Answer>& out, std::size_t exit_after = 0) {
  InvokeCall c;
  c.command = std::move(command);
  c.args = std::move(args);
  c.window_label = std::move(label);
  c.responder = Responder([&out, app, exit_after](bool ok, nlohmann::ordered_json v) {
    std::lock_guard lock(answers_mutex);
    out.push_back({ok, std::move(v)});
    if (out.size() == exit_after) app.exit(3);
  });
  app.dispatch(std::move(c));
}

TEST(HeadlessApp, SetupRunsFirstThenCallsReachTheHandlerOrAreNotFound) {
  std::vector<std::string> order;
  std::vector<Answer> answers;
  Builder builder;
  builder.manage(std::make_shared<int>(7))
      .setup([&](AppHandle& app) -> std::expected<void, Error> {
        order.push_back("setup");
        EXPECT_TRUE(app.manage(std::make_shared<std::string>("registry")));
        EXPECT_FALSE(app.manage(std::make_shared<int>(8))) << "the first value of a type stays";
        return {};
      })
      .invoke_handler([&](InvokeCall& c) {
        order.push_back("invoke " + c.command);
        // Returning false leaves the call unhandled, so it is answered as not found; the match is
        // by exact name, which is why Echo fails while echo succeeds.
        if (c.command != "echo") return false;
        EXPECT_EQ(*c.app.try_state<int>(), 7);
        // The responder and arguments are copied into the task because the call object is gone
        // once the handler returns; the answer then comes from a worker thread.
        c.app.runtime().spawn([r = c.responder, args = c.args] { r.resolve(args); });
        return true;
      });
  auto app = builder.build(base_config());
  ASSERT_TRUE(app) << app.error().message;
  AppHandle handle = app->handle();
  EXPECT_EQ(handle.config().identifier, "org.example.webshell-test");
  // Queued before run(): still handled only after the set-up hook returned.
  handle.run_on_main([&] {
    // Each call passes exit_after 3, so whichever answer arrives third ends run() with status 3.
    // The echoed text mixes non-ASCII letters, a line separator and a closing script tag, and must
    // come back unchanged.
    call(handle, "echo", {{"text", "héllo \u2028 </script>"}}, "main", answers, 3);
    call(handle, "Echo", {}, "main", answers, 3);
    call(handle, "plugin:window|close", {}, "main", answers, 3);
  });
  auto status = app->run();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
  // Only the first entry is pinned: the set-up hook must run before any command reaches the
  // handler, even for calls queued before run().
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "setup");
  EXPECT_EQ(*handle.try_state<std::string>(), "registry");
  ASSERT_EQ(answers.size(), 3u);
  // Answers come in completion order: the task answer may be last.
  auto find = [&](const nlohmann::ordered_json& v) {
    return std::ranges::find_if(answers, [&](const Answer& a) { return a.value == v; }) != answers.end();
  };
  EXPECT_TRUE(find(nlohmann::ordered_json{{"text", "héllo \u2028 </script>"}}));
  EXPECT_TRUE(find("Command Echo not found"));
  EXPECT_TRUE(find("Command plugin:window|close not found"));
}

TEST(HeadlessApp, SetupFailureEndsTheLoopWithTheFatalText) {
  Builder builder;
  builder.setup([](AppHandle&) -> std::expected<void, Error> {
    return std::unexpected(Error{"x", "no app data folder"});
  });
  auto app = builder.build(base_config());
  ASSERT_TRUE(app);
  auto status = app->run();
  // A failing hook makes run() return an error instead of a status; its message wraps the hook's
  // message in two fixed prefixes and leaves out the hook's code.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Failed to setup app: error encountered during setup hook: no app data folder");
}

TEST(HeadlessApp, BuildRefusesUnusableConfigurations) {
  auto bad_id = base_config();
  bad_id.identifier = "../up";
  // Each bad configuration is caught by build() before any loop runs: a dotted path in the
  // identifier and a window-state file name climbing out with ../ give code config, and two
  // default windows sharing the label main are named in the message.
  EXPECT_EQ(Builder().build(bad_id).error().code, "config");
  auto twins = base_config();
  twins.windows.push_back(WindowConfig{});
  EXPECT_EQ(Builder().build(twins).error().message, "two windows are labelled main");
  Builder bad_state;
  bad_state.window_state({"../x.json", 55});
  EXPECT_EQ(bad_state.build(base_config()).error().code, "config");
}

TEST(HeadlessApp, EventCommandsFollowThePermissionsAndWindowOpsReportNoWindow) {
  std::vector<Answer> answers;
  auto config = base_config();
  Builder builder;
  auto app = builder.build(config);
  ASSERT_TRUE(app);
  AppHandle h = app->handle();
  h.run_on_main([&] {
    // None of these calls ends the loop; h.exit(0) does, after all six are queued, and the test
    // expects all six answered in dispatch order by then.
    call(h, "plugin:event|listen", {{"event", "desktop:menu"}}, "main", answers);
    call(h, "plugin:event|listen", {{"event", "desktop:menu"}}, "other", answers);
    call(h, "plugin:event|listen", {}, "main", answers);
    call(h, "plugin:event|listen", {{"event", "bad name"}}, "main", answers);
    // Unlisten needs both the event and its numeric id; the first listen on main was answered with
    // id 1, and the same call without eventId fails.
    call(h, "plugin:event|unlisten", {{"event", "desktop:menu"}, {"eventId", 1}}, "main", answers);
    call(h, "plugin:event|unlisten", {{"event", "desktop:menu"}}, "main", answers);
    // No window exists headlessly, so both window operations and emit_to report that no window has
    // the label.
    auto shown = h.show_window("main");
    EXPECT_EQ(shown.error().message, "no window labelled main");
    auto emitted = h.emit_to("main", "desktop:menu", "new-chat");
    EXPECT_EQ(emitted.error().message, "no window labelled main");
    h.exit(0);
  });
  // The thread is joined before run() starts; a window call from off the main thread is refused
  // with code thread.
  std::thread([&] { EXPECT_EQ(h.focus_window("main").error().code, "thread"); }).join();
  ASSERT_EQ(*app->run(), 0);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, 1);
  EXPECT_EQ(answers[1].value, "plugin:event|listen not allowed on window other");
  EXPECT_EQ(answers[2].value,
            "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event");
  EXPECT_FALSE(answers[3].ok);
  EXPECT_TRUE(answers[4].ok);
  EXPECT_TRUE(answers[4].value.is_null());
  EXPECT_FALSE(answers[5].ok);
}

TEST(HeadlessApp, ExitFromAWorkerEndsRun) {
  auto app = Builder().build(base_config());
  ASSERT_TRUE(app);
  AppHandle h = app->handle();
  // The task may call exit before run() has started; the test expects 5 either way, so an exit
  // request that comes first must still take effect.
  h.runtime().spawn([h] { h.exit(5); });
  EXPECT_EQ(*app->run(), 5);
}

TEST(HeadlessApp, TheListenHookIsToldOfEachAnsweredSubscription) {
  std::vector<Answer> answers;
  std::vector<std::string> told;  // "{label} {event} {answers so far}"
  Builder builder;
  // The hook records how many answers exist when it is called; the expected 1 shows it runs after
  // the successful listen was answered.
  builder.on_listen([&](AppHandle&, std::string_view label, std::string_view event) {
    told.push_back(std::string(label) + " " + std::string(event) + " " + std::to_string(answers.size()));
  });
  auto app = builder.build(base_config());
  ASSERT_TRUE(app);
  AppHandle h = app->handle();
  h.run_on_main([&] {
    call(h, "plugin:event|listen", {{"event", "desktop:update-ready"}}, "main", answers);
    call(h, "plugin:event|listen", {{"event", "desktop:menu"}}, "other", answers);  // not permitted
    call(h, "plugin:event|listen", {{"event", "bad name"}}, "main", answers);       // unreadable
    call(h, "plugin:event|unlisten", {{"event", "desktop:update-ready"}, {"eventId", 1}}, "main", answers);
    h.exit(0);
  });
  ASSERT_EQ(*app->run(), 0);
  // Only the permitted, well-formed listen reaches the hook; the refused listens and the unlisten
  // leave no entry.
  EXPECT_EQ(told, std::vector<std::string>{"main desktop:update-ready 1"});
}

}  // namespace
}  // namespace webshell
