// Windows by label: placement restored from and saved to the window-state file (a maximised window
// keeps the rectangle it returns to; a placement no monitor shows comes back on screen), closing, and the
// task bar overlay drawn from the unread badge.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "badge/badge.h"
#include "support.h"
#include "webshell/app.h"
#include "win_backend.h"

namespace webshell {
namespace {

std::filesystem::path local_app_data() {
  wchar_t* folder = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) path = folder;
  CoTaskMemFree(folder);
  return path;
}

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path state_file() const { return folder_ / ".window-state.json"; }

  void write_state(const nlohmann::json& main) {
    std::filesystem::create_directories(folder_);
    std::ofstream(state_file()) << nlohmann::json{{"main", main}}.dump();
  }

  nlohmann::json read_state() const {
    std::ifstream in(state_file());
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
  }

  // Builds and runs the application with one window "main" (640 × 480 inside, at 200, 150) and the
  // window-state facility for everything but visibility; `body` runs as the set-up hook.
  void run(const std::function<void(AppHandle&, HWND)>& body, bool visible = true) {
    Config config;
    config.product_name = "Window";
    config.identifier = identifier_;
    WindowConfig window = wintest::main_window(identifier_, visible);
    window.width = 640;
    window.height = 480;
    window.x = 200;
    window.y = 150;
    config.windows.push_back(window);
    config.default_window_icon = Icon{16, 16, {}};
    for (int i = 0; i < 16 * 16; ++i)
      config.default_window_icon->rgba.insert(config.default_window_icon->rgba.end(),
                                              {0x20, 0x40, 0xE0, 0xFF});
    auto app =
        Builder()
            .window_state({".window-state.json", window_state_flags::all & ~window_state_flags::visible})
            .on_window_event([this](AppHandle& handle, WindowEvent& event) {
              if (event.kind == WindowEventKind::close_requested && keep_on_close_) {
                event.prevent_close();
                (void)handle.hide_window(event.label);
              }
            })
            .setup([&](AppHandle& handle) -> std::expected<void, Error> {
              HWND hwnd = FindWindowW(win::kWindowClass, win::widen_lossy(identifier_).c_str());
              if (!hwnd) return std::unexpected(Error{"test", "the window is not there"});
              body(handle, hwnd);
              return {};
            })
            .build(config);
    ASSERT_TRUE(app.has_value()) << app.error().message;
    wintest::Watchdog limit(app->handle());
    auto status = app->run();
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_NE(*status, 99) << "the application did not end by itself";
    status_ = *status;
  }

  std::string identifier_ = wintest::unique_identifier("app.vesket.window");
  std::filesystem::path folder_ = local_app_data() / identifier_;
  bool keep_on_close_ = false;
  int status_ = -1;
};

TEST_F(WindowTest, AMaximisedWindowIsSavedWithTheRectangleItReturnsTo) {
  std::optional<WindowGeometry> before, maximised;
  run([&](AppHandle& app, HWND hwnd) {
    before = app.window_geometry("main").value();
    ShowWindow(hwnd, SW_MAXIMIZE);
    maximised = app.window_geometry("main").value();
    app.exit(0);
  });
  ASSERT_TRUE(before && maximised);
  EXPECT_EQ(*before, (WindowGeometry{.x = 200, .y = 150, .width = 640, .height = 480, .visible = true}));
  EXPECT_TRUE(maximised->maximized);
  EXPECT_EQ(std::tuple(maximised->x, maximised->y, maximised->width, maximised->height),
            std::tuple(200, 150, 640, 480));

  const auto saved = read_state();
  ASSERT_TRUE(saved.contains("main")) << saved.dump();
  EXPECT_EQ(saved["main"]["maximized"], true);
  EXPECT_EQ(std::tuple(saved["main"]["x"].get<int>(), saved["main"]["y"].get<int>(),
                       saved["main"]["width"].get<int>(), saved["main"]["height"].get<int>()),
            std::tuple(200, 150, 640, 480));
}

TEST_F(WindowTest, ASavedPlacementIsRestoredMaximisedOverItsNormalRectangle) {
  write_state({{"x", 300},
               {"y", 220},
               {"width", 500},
               {"height", 400},
               {"maximized", true},
               {"fullscreen", false},
               {"decorated", true},
               {"visible", true}});
  bool zoomed = false;
  RECT client{}, outer{};
  run([&](AppHandle& app, HWND hwnd) {
    zoomed = IsZoomed(hwnd);
    ShowWindow(hwnd, SW_RESTORE);
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &outer);
    app.exit(0);
  });
  EXPECT_TRUE(zoomed);
  EXPECT_EQ(std::pair(client.right - client.left, client.bottom - client.top), std::pair(500L, 400L));
  EXPECT_EQ(std::pair(outer.left, outer.top), std::pair(300L, 220L));
  EXPECT_EQ(read_state()["main"]["maximized"], false);
}

TEST_F(WindowTest, APlacementNoMonitorShowsIsBroughtBackOnScreen) {
  struct Case {
    const char* name;
    int x, y;
  };
  for (const Case& c : {Case{"far right and below", 6000, 4000}, Case{"far left and above", -3000, -2000},
                        Case{"only the bottom edge visible", 100, -470}}) {
    write_state({{"x", c.x},
                 {"y", c.y},
                 {"width", 640},
                 {"height", 480},
                 {"maximized", false},
                 {"fullscreen", false},
                 {"decorated", true},
                 {"visible", true}});
    RECT outer{}, work{};
    run([&](AppHandle& app, HWND hwnd) {
      GetWindowRect(hwnd, &outer);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
      work = info.rcWork;
      app.exit(0);
    });
    RECT inside;
    IntersectRect(&inside, &outer, &work);
    EXPECT_TRUE(EqualRect(&inside, &outer))
        << c.name << ": the window is at " << outer.left << "," << outer.top;
  }
}

TEST_F(WindowTest, ClosingTheLastWindowEndsTheLoopUnlessTheCloseIsPrevented) {
  keep_on_close_ = true;
  bool hidden = false;
  run([&](AppHandle& app, HWND hwnd) {
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    hidden = IsWindow(hwnd) && !IsWindowVisible(hwnd) && app.window_geometry("main").has_value();
    keep_on_close_ = false;
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(hidden);
  EXPECT_EQ(status_, 0);
}

// The overlay is the desktop program's unread badge made into an icon with the same pixels.
TEST_F(WindowTest, TheUnreadBadgeBecomesTheTaskBarOverlay) {
  const auto badge = vesket::desktop::badge::draw_badge("7");
  const Icon overlay{32, 32, std::vector<std::uint8_t>(badge.begin(), badge.end())};

  auto icon = win::icon_from_rgba(overlay);
  ASSERT_TRUE(icon.has_value()) << icon.error().message;
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(*icon, &info));
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = 32;
  header.bmiHeader.biHeight = -32;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(), &header, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(*icon);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    ASSERT_EQ(std::tuple(bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]),
              std::tuple(badge[i], badge[i + 1], badge[i + 2], badge[i + 3]))
        << "pixel " << i / 4;
  }

  // Set on a shown window (which carries the configured icon), removed, and set while the window is
  // hidden in the tray.
  std::vector<std::string> failures;
  run([&](AppHandle& app, HWND hwnd) {
    auto window_icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    ICONINFO window_info{};
    if (!window_icon || !GetIconInfo(window_icon, &window_info)) {
      failures.push_back("the window has not the configured icon");
    } else {
      BITMAP bitmap{};
      GetObjectW(window_info.hbmColor, sizeof bitmap, &bitmap);
      if (bitmap.bmWidth != 16) failures.push_back("the window's icon is not the configured one");
      DeleteObject(window_info.hbmColor);
      DeleteObject(window_info.hbmMask);
    }
    for (const auto& step : {std::optional<Icon>(overlay), std::optional<Icon>()}) {
      if (auto set = app.set_window_overlay("main", step); !set) failures.push_back(set.error().message);
    }
    (void)app.hide_window("main");
    if (auto set = app.set_window_overlay("main", overlay); !set) failures.push_back(set.error().message);
    const auto wrong = app.set_window_overlay("other", overlay);
    if (wrong || wrong.error().code != "window") failures.push_back("an unknown window took an overlay");
    app.exit(0);
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace webshell
