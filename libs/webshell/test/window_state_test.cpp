/*
 * Checks the window-state store: parsing and writing the JSON text of saved window geometry keyed
 * by label, loading and storing that file on disk with owner-only permissions, and merging a saved
 * geometry into a window's configuration under flags. Parsing either refuses the whole text as
 * corrupt or skips entries it cannot read, so a damaged file never stops the app.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "webshell/app.h"
#include "window_state.h"

namespace webshell::detail {
namespace {

TEST(WindowState, RoundTripsThroughTheFile) {
  // The process id keeps concurrent test runs apart, and clearing first removes anything an
  // earlier interrupted run left behind.
  const auto dir = std::filesystem::temp_directory_path() / ("ws-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // The nested folder does not exist yet, so storing must create the missing directories.
  const auto file = dir / "nested" / ".window-state.json";
  EXPECT_TRUE(load_window_state(file)->empty()) << "a missing file reads as nothing saved";

  // The second label is non-ASCII, and the values reach the edges: a negative y, a 1 by 1 size and
  // each flag set both ways.
  SavedWindows windows{{"main",
                        {.x = 10,
                         .y = -20,
                         .width = 900,
                         .height = 700,
                         .maximized = true,
                         .fullscreen = false,
                         .visible = false,
                         .decorated = true}},
                       {"другое",
                        {.x = 0,
                         .y = 0,
                         .width = 1,
                         .height = 1,
                         .maximized = false,
                         .fullscreen = true,
                         .visible = true,
                         .decorated = false}}};
  ASSERT_TRUE(store_window_state(file, windows));
  auto loaded = load_window_state(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, windows);
#ifndef _WIN32
  // The file and its folder are the user's alone, also where an older run left them readable by others.
  namespace fs = std::filesystem;
  auto mode = [](const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); };
  EXPECT_EQ(mode(file.parent_path()), 0700);
  EXPECT_EQ(mode(file), 0600);
  // Loosening the modes and storing again checks that an existing folder and file are narrowed
  // back, not only new ones created private.
  fs::permissions(file.parent_path(), static_cast<fs::perms>(0755));
  fs::permissions(file, static_cast<fs::perms>(0644));
  ASSERT_TRUE(store_window_state(file, windows));
  EXPECT_EQ(mode(file.parent_path()), 0700);
  EXPECT_EQ(mode(file), 0600);
#endif
  std::filesystem::remove_all(dir);
}

// A file as the program writes it: each member reads into its own field, and
// writing it again gives the same text, so files saved by earlier runs keep
// their meaning.
TEST(WindowState, AStoredFileReadsMemberByMemberAndIsWrittenBackUnchanged) {
  // Members appear as width, height, x, y, then the flags, with two-space indents and no trailing
  // newline; the serializer must produce exactly this layout for the equality below to hold.
  const std::string text = R"({
  "main": {
    "width": 900,
    "height": 700,
    "x": 10,
    "y": -20,
    "maximized": true,
    "fullscreen": false,
    "decorated": false,
    "visible": true
  }
})";
  auto parsed = parse_window_state(text);
  ASSERT_TRUE(parsed);
  const WindowGeometry want{.x = 10,
                            .y = -20,
                            .width = 900,
                            .height = 700,
                            .maximized = true,
                            .fullscreen = false,
                            .visible = true,
                            .decorated = false};
  EXPECT_EQ(*parsed, (SavedWindows{{"main", want}}));
  EXPECT_EQ(serialize_window_state(*parsed), text);
}

TEST(WindowState, CorruptInputIsRefusedOrSkippedNeverFatal) {
  struct Row {
    const char* name;
    const char* text;
    bool parses;
    std::size_t kept;
  };
  const char* good = R"({"width":800,"height":600,"x":1,"y":2,"maximized":false,"fullscreen":false,"decorated":true,"visible":true})";
  const std::string one = std::string(R"({"main":)") + good + "}";
  // Only main survives: bad has a string width, zero has a zero width and huge has a width beyond
  // the 32-bit range, and each is dropped while the rest is kept.
  const std::string mixed = std::string(R"({"main":)") + good +
                            R"(,"bad":{"width":"800"},"zero":{"width":0,"height":5,"x":0,"y":0,"maximized":false,"fullscreen":false,"decorated":true,"visible":true},"huge":{"width":99999999999,"height":5,"x":0,"y":0,"maximized":false,"fullscreen":false,"decorated":true,"visible":true}})";
  // Text that is not a JSON object fails with code corrupt; an object whose entries are all
  // unusable parses to an empty map.
  const Row rows[] = {
      {"empty", "", false, 0},
      {"truncated", R"({"main":{"width":8)", false, 0},
      {"array", "[1,2]", false, 0},
      {"binary", "\x01\x02\xff", false, 0},
      {"one", one.c_str(), true, 1},
      {"mixed", mixed.c_str(), true, 1},
      {"entry-not-object", R"({"main":5})", true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_window_state(row.text);
    ASSERT_EQ(parsed.has_value(), row.parses);
    if (parsed) {
      EXPECT_EQ(parsed->size(), row.kept);
    } else {
      EXPECT_EQ(parsed.error().code, "corrupt");
    }
  }
}

TEST(WindowState, FlagsChooseWhatIsRestored) {
  WindowConfig config;
  config.width = 1100;
  config.height = 760;
  config.center = true;
  const WindowGeometry saved{.x = 30,
                             .y = 40,
                             .width = 500,
                             .height = 600,
                             .maximized = true,
                             .fullscreen = true,
                             .visible = false,
                             .decorated = false};

  // The saved position turns center off, so the window opens where it was left rather than
  // centred.
  auto all = apply_window_state(config, saved, 55);  // everything but visibility
  EXPECT_EQ(all.width, 500);
  EXPECT_EQ(all.height, 600);
  EXPECT_EQ(all.x, 30);
  EXPECT_EQ(all.y, 40);
  EXPECT_FALSE(all.center) << "a saved position replaces centring";
  EXPECT_TRUE(all.maximized);
  EXPECT_TRUE(all.fullscreen);
  EXPECT_FALSE(all.decorations);
  EXPECT_TRUE(all.visible) << "flags 55 never restore visibility";

  // With only the size flag, the size is taken but position, centring and maximized keep the
  // configured values.
  auto size_only = apply_window_state(config, saved, window_state_flags::size);
  EXPECT_EQ(size_only.width, 500);
  EXPECT_TRUE(size_only.center);
  EXPECT_FALSE(size_only.x.has_value());
  EXPECT_FALSE(size_only.maximized);

  // Visibility is restored only when the flags include it, as window_state_flags::all does.
  EXPECT_FALSE(apply_window_state(config, saved, window_state_flags::all).visible);
}

}  // namespace
}  // namespace webshell::detail
