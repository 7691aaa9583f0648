// The shell_ commands of the desktop integration against the headless shell: labels, the unread badge and
// tooltip, notifications, and what holds when a step fails.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

#include "badge/badge.h"
#include "desktop/config.h"
#include "desktop/dispatcher.h"
#include "desktop/run.h"
#include "shell/desktop_shell.h"
#include "shell/shell_state.h"
#include "webshell/app.h"
#include "webshell/image.h"
#include "webshell/testing.h"

namespace vesket::desktop {
namespace {

using nlohmann::json;

// EVP_Digest with SHA-256 gives 32 bytes, which are written out as 64 lowercase hex digits.
std::string sha256_hex(const badge::Image& image) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(image.data(), image.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < size; ++i) {
    // A buffer of 3 holds two hex digits and the terminator.
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::array<std::uint8_t, 4> pixel(const badge::Image& image, int x, int y) {
  // Rows are 32 pixels of 4 bytes each, in row-major order. For example, (x 1, y 2) starts at
  // (2·32+1)·4 = 260, and element [3] is the alpha.
  const auto at = static_cast<std::size_t>((y * 32 + x) * 4);
  return {image[at], image[at + 1], image[at + 2], image[at + 3]};
}

TEST(Badge, CountsDrawTheirGoldenImages) {
  struct Row {
    std::uint32_t count;
    std::string text;
    std::string sha256;
  };
  // Checked by eye once (saved as PNG); the hashes pin the pixels.
  const Row rows[] = {
      {0, "", ""},
      {1, "1", "6281a4b1e2767619f79d15d1ddf81371775be16829148c3d180561aa9dea614a"},
      {9, "9", "7783e0f264165adb86157b3ffcdb19dc4495d69452135f8244cdbb5459a8597b"},
      {10, "9+", "5c628ebf2238c06a79f7236a1124b4c123e7cbaacce66db31fa58ad6308eb224"},
      {99, "9+", "5c628ebf2238c06a79f7236a1124b4c123e7cbaacce66db31fa58ad6308eb224"},
      {100, "9+", "5c628ebf2238c06a79f7236a1124b4c123e7cbaacce66db31fa58ad6308eb224"},
      {4294967295u, "9+", "5c628ebf2238c06a79f7236a1124b4c123e7cbaacce66db31fa58ad6308eb224"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(badge::badge_text(row.count), row.text);
    // A count of 0 gives empty text and no image is drawn. Every count from 10 up, including the
    // largest uint32, gives "9+" and the same pixels.
    if (row.text.empty()) continue;
    const auto image = badge::draw_badge(row.text);
    EXPECT_EQ(sha256_hex(image), row.sha256);
    EXPECT_EQ(pixel(image, 0, 0)[3], 0) << "the corner is transparent";
  }
}

TEST(Badge, DiscIsOpaqueRedWhereNoGlyphCoversIt) {
  for (std::string text : {"7", "9+"}) {
    SCOPED_TRACE(text);
    const auto image = badge::draw_badge(text);
    const auto blank = badge::draw_badge("");
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // The distance is measured from the pixel's centre to the centre of the image at (16, 16);
        // within radius 15 a pixel belongs to the disc.
        const float dx = x + 0.5f - 16, dy = y + 0.5f - 16;
        const auto p = pixel(image, x, y);
        // Glyph pixels are opaque white, so white marks the text.
        const bool glyph = p == std::array<std::uint8_t, 4>{255, 255, 255, 255};
        if (dx * dx + dy * dy <= 15.0f * 15.0f && !glyph) {
          EXPECT_EQ(p, (std::array<std::uint8_t, 4>{0xE5, 0x48, 0x4D, 255})) << x << "," << y;
        }
        if (!glyph) {
          // Every pixel that is not white matches the blank badge, so drawing text only adds white
          // pixels.
          EXPECT_EQ(p, pixel(blank, x, y)) << x << "," << y;
        }
      }
    }
  }
  // One glyph at scale 4 in the 12 × 20 box from (10, 6): "7"'s top row is solid, its foot is the middle.
  const auto seven = badge::draw_badge("7");
  // The box is 12 × 20 at scale 4, so the glyph has 3 columns and 5 rows of 4-pixel cells. (10, 6)
  // and (21, 9) are the ends of the top row, and (9, 6) lies just left of the box.
  EXPECT_EQ(pixel(seven, 10, 6)[0], 255);
  EXPECT_EQ(pixel(seven, 21, 9)[0], 255);
  EXPECT_EQ(pixel(seven, 9, 6)[0], 0xE5);
  // The bottom row covers y 22 to 25. Only its middle cell, x 14 to 17, is white; (10, 25) in the
  // left cell shows the disc.
  EXPECT_EQ(pixel(seven, 14, 25)[0], 255);
  EXPECT_EQ(pixel(seven, 10, 25)[0], 0xE5);
}

TEST(Labels, ReadingAcceptsObjectsAndArraysAndNamesTheReason) {
  json object = json::object();
  std::vector<std::string> texts;
  for (const auto& m : shell::kLabelMembers) {
    object[std::string(m.name)] = "x-" + std::string(m.name);
    texts.push_back("x-" + std::string(m.name));
  }
  // Object members are matched by name to kLabelMembers.
  auto from_object = shell::parse_labels(object);
  ASSERT_TRUE(from_object);
  EXPECT_EQ(from_object->selectAll, "x-selectAll");
  // An array must give the texts in kLabelMembers order, and then it parses to the same labels as
  // the object.
  EXPECT_EQ(shell::parse_labels(json(texts)).value(), *from_object);
  json extra = object;
  extra["somethingElse"] = 1;
  // Members not in kLabelMembers are ignored.
  EXPECT_EQ(shell::parse_labels(extra).value(), *from_object);

  json missing = object;
  missing.erase("minimize");
  json wrong_type = object;
  wrong_type["quit"] = 5;
  // The list is one text short, and the error gives its length.
  std::vector<std::string> short_list(texts.begin(), texts.end() - 1);
  const std::pair<json, std::string> bad[] = {
      {missing, "missing field `minimize`"},
      {wrong_type, "invalid type"},
      {json(short_list), "invalid length 18"},
      {json("labels"), "invalid type"},
  };
  for (const auto& [value, reason] : bad) {
    auto parsed = shell::parse_labels(value);
    ASSERT_FALSE(parsed) << value;
    // Only part of the reason is checked, so the parser's wording around it may change.
    EXPECT_NE(parsed.error().find(reason), std::string::npos) << parsed.error();
  }
}

TEST(Labels, TooltipRule) {
  shell::Labels labels;
  // Default labels with a count of 0 give the app name alone, and any other count adds " · " and
  // the unread text.
  EXPECT_EQ(shell::tray_tooltip(labels, 0), "Vesket");
  EXPECT_EQ(shell::tray_tooltip(labels, 3), "Vesket \u00b7 3 unread");
  EXPECT_EQ(shell::tray_tooltip(labels, 4294967295u), "Vesket \u00b7 4294967295 unread");
  labels.unread = "new";
  EXPECT_EQ(shell::tray_tooltip(labels, 2), "Vesket \u00b7 new");
  // Every {n} is replaced with the count, so 12 gives "12/12"; an unread text without {n}, like
  // "new", is used as it is.
  labels.unread = "{n}/{n}";
  EXPECT_EQ(shell::tray_tooltip(labels, 12), "Vesket \u00b7 12/12");
}

TEST(TrayIcon, EmbeddedImageIsA32PixelPng) {
  // The embedded PNG's byte size is pinned, and its decoded size is 32 × 32.
  EXPECT_EQ(shell::tray_icon_png().size(), 1823u);
  auto icon = webshell::decode_png(shell::tray_icon_png());
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
}

// A headless application after start-up: run states and the set-up hook, as the core host makes them.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same set-up as the core host: run states, notifications, a build from the default
    // config, then the setup hook on the handle. An assertion failure here stops the test.
    webshell::Builder builder;
    ASSERT_TRUE(manage_run_states(builder));
    builder.notifications();
    auto built = builder.build(build_config({}));
    ASSERT_TRUE(built);
    app_ = std::make_unique<webshell::App>(std::move(*built));
    handle_ = app_->handle();
    ASSERT_TRUE(setup(handle_));
  }

  // The answer: {"ok": value} or {"err": rejection}.
  json call(const std::string& command, json args) {
    json answer;
    webshell::InvokeCall invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window_label = "main";
    invoke.app = handle_;
    // The responder keeps its answer as {"ok": value} or {"err": value}, converted from
    // ordered_json through a dump and parse. The tests read answer right after dispatch, so they
    // rely on the responder having run by then.
    invoke.responder = webshell::Responder([&](bool ok, nlohmann::ordered_json value) {
      answer = json{{ok ? "ok" : "err", json::parse(value.dump())}};
    });
    Context context{handle_, nullptr};
    EXPECT_TRUE(dispatch(context, invoke));
    return answer;
  }

  // value() throws when there is no "main" tray icon, so a missing tray fails the test loudly.
  webshell::TraySnapshot tray() { return handle_.tray_icon("main").value(); }
  std::shared_ptr<shell::ShellState> state() { return handle_.try_state<shell::ShellState>(); }

  static json arabic() {
    json labels = json::object();
    // Every label becomes "ع-" plus its member name, so a test can see which member filled each
    // place.
    for (const auto& m : shell::kLabelMembers) labels[std::string(m.name)] = "ع-" + std::string(m.name);
    labels["unread"] = "{n} غير مقروءة";
    return labels;
  }

  std::unique_ptr<webshell::App> app_;
  webshell::AppHandle handle_;
};

std::vector<std::string> texts(const webshell::Menu& menu) {
  std::vector<std::string> out;
  // Separators show as "-" so whole menus can be compared as lists of text.
  for (const auto& item : menu.items) out.push_back(item.kind == webshell::MenuItem::Kind::separator ? "-" : item.text);
  return out;
}

TEST_F(ShellCommands, DefaultsThenLabelsThenUnread) {
  EXPECT_EQ(texts(tray().menu), (std::vector<std::string>{"Show Vesket", "New Chat", "-", "Quit Vesket"}));
  EXPECT_EQ(tray().tooltip, "Vesket");
  EXPECT_FALSE(tray().menu_on_left_click);

  EXPECT_EQ(call("shell_set_labels", {{"labels", arabic()}}), (json{{"ok", nullptr}}));
  // The tooltip is the app name alone, because the unread count is still 0.
  EXPECT_EQ(texts(tray().menu), (std::vector<std::string>{"ع-show", "ع-newChat", "-", "ع-quit"}));
  EXPECT_EQ(tray().tooltip, "ع-appName");

  EXPECT_EQ(call("shell_set_unread", {{"count", 3}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(tray().tooltip, "ع-appName · 3 غير مقروءة");
  EXPECT_EQ(state()->unread(), 3u);
}

TEST_F(ShellCommands, ArgumentFailuresChangeNothing) {
  // A count of 5 is set first, so any failure that reset the count or the labels would show in the
  // loop below.
  ASSERT_EQ(call("shell_set_unread", {{"count", 5}}), (json{{"ok", nullptr}}));
  const auto before = tray();
  json no_minimize = arabic();
  no_minimize.erase("minimize");
  // The bad arguments are a missing label, a negative count, a string count, 2^32 (one past the
  // uint32 maximum) and a notify without a body.
  const std::pair<std::string, json> bad[] = {
      {"shell_set_labels", {{"labels", no_minimize}}},
      {"shell_set_unread", {{"count", -1}}},
      {"shell_set_unread", {{"count", "3"}}},
      {"shell_set_unread", {{"count", 4294967296.0}}},
      {"shell_notify", {{"title", "t"}}},
  };
  for (const auto& [command, args] : bad) {
    SCOPED_TRACE(args.dump());
    auto answer = call(command, args);
    ASSERT_TRUE(answer.contains("err"));
    // Each argument failure is a bare string starting "invalid args `", not a code and message
    // object.
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid args `")) << answer;
    EXPECT_EQ(tray().menu, before.menu);
    EXPECT_EQ(tray().tooltip, before.tooltip);
    EXPECT_EQ(state()->unread(), 5u);
    // A failed set_labels stores nothing: the labels stay at their defaults.
    EXPECT_EQ(state()->labels(), shell::Labels{});
  }
  EXPECT_TRUE(webshell::testing::shown_notifications(handle_).empty());
}

// Labels are stored before they are applied, and each part is applied even when another fails: the
// tooltip of a later unread count speaks the same language as the menu.
TEST_F(ShellCommands, LabelsAreStoredAndAppliedDespiteAFailedPart) {
  webshell::testing::fail_tray_operation(handle_, "set_tooltip", webshell::Error{"tray", "the tooltip broke"});
  auto answer = call("shell_set_labels", {{"labels", arabic()}});
  // The answer takes its message from the injected error and the code "shell", whatever code the
  // tray error had.
  EXPECT_EQ(answer, (json{{"err", {{"code", "shell"}, {"message", "the tooltip broke"}}}}));
  EXPECT_EQ(texts(tray().menu)[0], "ع-show");
  EXPECT_EQ(state()->labels().appName, "ع-appName");

  // std::nullopt lifts the injected tooltip failure again.
  webshell::testing::fail_tray_operation(handle_, "set_tooltip", std::nullopt);
  webshell::testing::fail_tray_operation(handle_, "set_menu", webshell::Error{"tray", "the menu broke"});
  json english = json::object();
  // Each label is read through its member pointer from a default Labels, which gives the default
  // English texts.
  for (const auto& m : shell::kLabelMembers) english[std::string(m.name)] = std::string(shell::Labels{}.*m.field);
  answer = call("shell_set_labels", {{"labels", english}});
  EXPECT_EQ(answer["err"]["message"], "the menu broke");
  EXPECT_EQ(tray().tooltip, "Vesket") << "the tooltip is refreshed after the menu failed";
  EXPECT_EQ(call("shell_set_unread", {{"count", 2}}), (json{{"ok", nullptr}}));
  // The count uses the English labels stored by the call whose menu part failed.
  EXPECT_EQ(tray().tooltip, "Vesket \u00b7 2 unread");
}

TEST_F(ShellCommands, NotifyShowsTextsUnchangedAndReportsFailuresAsInvalidInput) {
  // The title is shown with its markup kept, and an empty body is accepted.
  EXPECT_EQ(call("shell_notify", {{"title", "<b>Ali</b>"}, {"body", ""}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(webshell::testing::shown_notifications(handle_),
            (std::vector<webshell::Notification>{{"<b>Ali</b>", ""}}));
  webshell::testing::fail_notifications(handle_, webshell::Error{"notification", "no server"});
  EXPECT_EQ(call("shell_notify", {{"title", "t"}, {"body", "b"}}),
            (json{{"err", {{"code", "invalid_input"}, {"message", "invalid input: notification: no server"}}}}));
  // Only the first notification is recorded; the failed one was not.
  EXPECT_EQ(webshell::testing::shown_notifications(handle_).size(), 1u);
}

// Texts beyond the bounds are refused before the tray, the window or the notification server sees them
// (ten megabytes of labels took the window system half a minute per call); texts at the bounds go through.
TEST_F(ShellCommands, OverlongTextsAreRefusedBeforeAnyWork) {
  const auto invalid = [](const std::string& text) {
    return json{{"err", {{"code", "invalid_input"}, {"message", "invalid input: " + text}}}};
  };
  json huge_title = arabic();
  huge_title["appName"] = std::string(10 << 20, 'x');
  json long_unread = arabic();
  // 1025 one-byte characters, one byte over the bound.
  long_unread["unread"] = std::string(1025, 'u');
  // The bound counts bytes: 513 Arabic letters of two bytes each are 1026 bytes.
  json arabic_over = arabic();
  std::string letters;
  for (int i = 0; i < 513; ++i) letters += "\xd9\x82";
  arabic_over["quit"] = letters;
  const std::pair<json, std::string> refused[] = {
      {huge_title, "the label appName is longer than 1024 bytes"},
      {long_unread, "the label unread is longer than 1024 bytes"},
      {arabic_over, "the label quit is longer than 1024 bytes"},
  };
  for (const auto& [labels, text] : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(call("shell_set_labels", {{"labels", labels}}), invalid(text));
    EXPECT_EQ(texts(tray().menu), (std::vector<std::string>{"Show Vesket", "New Chat", "-", "Quit Vesket"}));
    EXPECT_EQ(tray().tooltip, "Vesket");
    EXPECT_EQ(state()->labels(), shell::Labels{});
  }
  json at_bound = arabic();
  // Each label is 1024 copies of its own first letter. The unread count is still 0, so the tooltip
  // is appName's 1024 'a's alone.
  for (const auto& m : shell::kLabelMembers) at_bound[std::string(m.name)] = std::string(1024, m.name[0]);
  EXPECT_EQ(call("shell_set_labels", {{"labels", at_bound}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(tray().tooltip, std::string(1024, 'a'));

  // 2049 bytes is one over the title bound, and 10 << 20 bytes is far over the body bound.
  EXPECT_EQ(call("shell_notify", {{"title", std::string(2049, 't')}, {"body", "b"}}),
            invalid("a notification title is at most 2048 bytes"));
  EXPECT_EQ(call("shell_notify", {{"title", "t"}, {"body", std::string(10 << 20, 'b')}}),
            invalid("a notification body is at most 8192 bytes"));
  // Neither refused notification reached the server.
  EXPECT_TRUE(webshell::testing::shown_notifications(handle_).empty());
  // A title and body of exactly 2048 and 8192 bytes are accepted and shown unchanged.
  EXPECT_EQ(call("shell_notify", {{"title", std::string(2048, 't')}, {"body", std::string(8192, 'b')}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(webshell::testing::shown_notifications(handle_),
            (std::vector<webshell::Notification>{{std::string(2048, 't'), std::string(8192, 'b')}}));
}

TEST_F(ShellCommands, MenuEventsShowQuitAndIgnoreUnknownIds) {
  // Without a window, "show" and "new-chat" do nothing that fails; an unknown id does nothing at all.
  for (std::string id : {"show", "new-chat", "settings", "other", ""}) {
    // None of these ids ends the application, so run() below stops only because of the quit event.
    shell::on_menu_event(handle_, webshell::MenuEvent{id});
  }
  handle_.run_on_main([] {});
  // The quit event makes run() return, and it returns a status of 0.
  shell::on_menu_event(handle_, webshell::MenuEvent{"quit"});
  auto status = app_->run();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace vesket::desktop
