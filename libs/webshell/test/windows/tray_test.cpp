// The notification-area icon in Wine's own tray window: shown there, clicked there (the clicks go
// through the tray's icon window, as a user's would), its menu opened and chosen from, and taken away
// with the application.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support.h"
#include "webshell/app.h"

namespace webshell {
namespace {

// Wine's tray (without a desktop panel under Xvfb it draws its own) and the icon windows inside it.
std::vector<HWND> tray_icon_windows() {
  std::vector<HWND> icons;
  HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (!tray || !IsWindowVisible(tray)) return icons;
  for (HWND icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr); icon;
       icon = FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr)) {
    if (IsWindowVisible(icon)) icons.push_back(icon);
  }
  return icons;
}

Icon solid_icon(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Icon icon{32, 32, {}};
  for (int i = 0; i < 32 * 32; ++i) icon.rgba.insert(icon.rgba.end(), {r, g, b, 255});
  return icon;
}

void click(HWND icon_window, UINT down, UINT up) {
  PostMessageW(icon_window, down, 0, MAKELPARAM(8, 8));
  PostMessageW(icon_window, up, 0, MAKELPARAM(8, 8));
}

HWND open_popup_menu() {
  HWND menu = FindWindowW(L"#32768", nullptr);
  return menu && IsWindowVisible(menu) ? menu : nullptr;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config;
    config.product_name = "Tray";
    config.identifier = wintest::unique_identifier("app.vesket.tray");
    auto built =
        Builder()
            .on_menu_event([this](AppHandle&, const MenuEvent& event) { chosen_.push_back(event.id); })
            .build(config);
    ASSERT_TRUE(built.has_value()) << built.error().message;
    app_.emplace(std::move(*built));
    before_ = tray_icon_windows();
  }

  // The icon window of ours: the one that was not there before.
  HWND our_icon_window() const {
    for (HWND icon : tray_icon_windows()) {
      if (std::find(before_.begin(), before_.end(), icon) == before_.end()) return icon;
    }
    return nullptr;
  }

  TrayIconOptions options(bool menu_on_left_click) {
    TrayIconOptions o;
    o.id = "main";
    o.icon = solid_icon(0x12, 0xC4, 0x5A);
    o.tooltip = "Vesket";
    o.menu.items = {MenuItem::text_item("show", "Show Vesket"), MenuItem::text_item("new-chat", "New & chat"),
                    MenuItem::separator(), MenuItem::text_item("quit", "Quit Vesket")};
    o.menu_on_left_click = menu_on_left_click;
    o.on_event = [this](AppHandle&, const TrayEvent& e) { events_.push_back(e); };
    return o;
  }

  bool saw(TrayEventKind kind, MouseButton button, ButtonState state) const {
    return std::any_of(events_.begin(), events_.end(), [&](const TrayEvent& e) {
      return e.icon_id == "main" && e.kind == kind && e.button == button && e.state == state;
    });
  }

  std::optional<App> app_;
  std::vector<HWND> before_;
  std::vector<TrayEvent> events_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayIconTest, TheIconIsShownInTheTrayWithItsImageAndLeavesWithTheApplication) {
  auto app = std::make_optional(app_->handle());  // released before the application is
  ASSERT_TRUE(app->create_tray_icon(options(false)).has_value());
  HWND icon = nullptr;
  ASSERT_TRUE(wintest::wait_until([&] { return (icon = our_icon_window()) != nullptr; }))
      << "no new icon in Wine's tray window";
  EXPECT_TRUE(app->tray_icon("main").value().hosted);

  // The tray draws our pixels: the middle of the icon has its colour.
  RECT area;
  GetWindowRect(icon, &area);
  const POINT middle{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
  ASSERT_TRUE(wintest::wait_until([&] {
    HDC screen = GetDC(nullptr);
    const COLORREF pixel = GetPixel(screen, middle.x, middle.y);
    ReleaseDC(nullptr, screen);
    return pixel == RGB(0x12, 0xC4, 0x5A);
  })) << "the tray does not show the icon's image";

  ASSERT_TRUE(app->set_tray_tooltip("main", "Vesket \xc2\xb7 3 unread").has_value());
  EXPECT_EQ(app->tray_icon("main").value().tooltip, "Vesket \xc2\xb7 3 unread");

  app.reset();
  app_.reset();
  EXPECT_TRUE(wintest::wait_until([&] { return !IsWindow(icon) || !IsWindowVisible(icon); }))
      << "the icon stays in the tray after the application ended";
}

TEST_F(TrayIconTest, ALeftClickIsReportedAndOpensNoMenuWhenTheIconSaysSo) {
  AppHandle app = app_->handle();
  ASSERT_TRUE(app.create_tray_icon(options(false)).has_value());
  HWND icon = nullptr;
  ASSERT_TRUE(wintest::wait_until([&] { return (icon = our_icon_window()) != nullptr; }));

  click(icon, WM_LBUTTONDOWN, WM_LBUTTONUP);
  PostMessageW(icon, WM_MOUSEMOVE, 0,
               MAKELPARAM(9, 9));  // a later marker: the tray reports it after the click
  ASSERT_TRUE(
      wintest::wait_until([&] { return saw(TrayEventKind::move, MouseButton::left, ButtonState::up); }));
  EXPECT_TRUE(saw(TrayEventKind::click, MouseButton::left, ButtonState::down));
  EXPECT_TRUE(saw(TrayEventKind::click, MouseButton::left, ButtonState::up));
  EXPECT_EQ(open_popup_menu(), nullptr);
  EXPECT_TRUE(chosen_.empty());
}

// Opens the menu with `down`/`up` on the icon, reads the menu the user sees (each item's text, and
// whether it is laid out from the right), and chooses its second text item from the keyboard.
void choose_second_item(HWND icon, UINT down, UINT up, std::vector<std::wstring>& shown,
                        std::vector<bool>* from_right = nullptr) {
  std::atomic<bool> read{false};
  std::thread chooser([&] {
    HWND menu = nullptr;
    if (!wintest::wait_until([&] { return (menu = open_popup_menu()) != nullptr; })) return;
    auto handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
    for (int i = 0; handle && i < GetMenuItemCount(handle); ++i) {
      wchar_t text[128] = {};
      GetMenuStringW(handle, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
      shown.emplace_back(text);
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE;
      GetMenuItemInfoW(handle, static_cast<UINT>(i), TRUE, &info);
      if (from_right) from_right->push_back((info.fType & MFT_RIGHTORDER) != 0);
    }
    read = true;
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(menu, WM_KEYDOWN, key, 0);
  });
  click(icon, down, up);
  wintest::wait_until([&] { return read && !open_popup_menu(); });
  chooser.join();
}

TEST_F(TrayIconTest, ARightClickOpensTheMenuAndTheChoiceReachesTheMenuHandler) {
  AppHandle app = app_->handle();
  ASSERT_TRUE(app.create_tray_icon(options(false)).has_value());
  HWND icon = nullptr;
  ASSERT_TRUE(wintest::wait_until([&] { return (icon = our_icon_window()) != nullptr; }));

  std::vector<std::wstring> shown;
  std::vector<bool> from_right;
  choose_second_item(icon, WM_RBUTTONDOWN, WM_RBUTTONUP, shown, &from_right);
  // "&" is shown literally (doubled, so it marks no access key); the separator has no text.
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"Show Vesket", L"New && chat", L"", L"Quit Vesket"}));
  EXPECT_EQ(from_right, std::vector<bool>(4, false));
  ASSERT_TRUE(wintest::wait_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"new-chat"});
  EXPECT_TRUE(saw(TrayEventKind::click, MouseButton::right, ButtonState::up));
}

TEST_F(TrayIconTest, AReplacedArabicMenuIsShownFromTheRightAndALeftClickOpensItWhenAsked) {
  AppHandle app = app_->handle();
  ASSERT_TRUE(app.create_tray_icon(options(true)).has_value());
  HWND icon = nullptr;
  ASSERT_TRUE(wintest::wait_until([&] { return (icon = our_icon_window()) != nullptr; }));
  Menu arabic{{MenuItem::text_item("show", "\xd8\xb9\xd8\xb1\xd8\xb6"),
               MenuItem::text_item("quit", "\xd8\xae\xd8\xb1\xd9\x88\xd8\xac")}};
  ASSERT_TRUE(app.set_tray_menu("main", arabic).has_value());

  std::vector<std::wstring> shown;
  std::vector<bool> from_right;
  choose_second_item(icon, WM_LBUTTONDOWN, WM_LBUTTONUP, shown, &from_right);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"\u0639\u0631\u0636", L"\u062e\u0631\u0648\u062c"}));
  EXPECT_EQ(from_right, std::vector<bool>(2, true)) << "an Arabic menu is laid out from the right";
  ASSERT_TRUE(wintest::wait_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace webshell
