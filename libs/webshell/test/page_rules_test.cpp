/*
 * Checks the pure rules the shell applies to pages: how the content security policy header is
 * assembled, which request paths map to which bundled assets, when a page may use capture devices,
 * and how window-label patterns, identifiers and event names are matched. Each function is called
 * directly with a table or list of inputs, so the rows set accepted and refused cases side by
 * side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_rules.h"
#include "product_csp.h"

namespace webshell::detail {
namespace {

using test::product_csp;

TEST(CspHeader, ProductPolicyIsServedVerbatimInOrder) {
  // Directives come out as name and value joined by "; " in the order the policy lists them, with
  // no trailing separator.
  EXPECT_EQ(csp_header(product_csp()),
            "base-uri 'none'; connect-src 'self' ipc: http://ipc.localhost https: wss:; default-src 'self'; "
            "font-src 'self' data:; form-action 'none'; img-src 'self' data: blob: https:; "
            "media-src 'self' blob: https:; object-src 'none'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline'");
}

TEST(CspHeader, HashesGoToScriptSrcOnlyAndNeverToDirectivesLeftAsWritten) {
  const std::vector<std::string> hashes{"'sha256-AAA='"};
  const auto header = csp_header(product_csp(), hashes);
  // Hashes are appended after the existing script-src value; style-src is in the policy's
  // left_as_written list, so it gets none.
  EXPECT_NE(header.find("script-src 'self' 'sha256-AAA='; "), std::string::npos) << header;
  EXPECT_NE(header.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(header.find("style-src 'self' 'unsafe-inline' 'sha"), std::string::npos);

  auto fixed = product_csp();
  // Once script-src is also left as written, no directive may take hashes, so they vanish from the
  // header entirely.
  fixed.left_as_written.push_back("script-src");
  EXPECT_EQ(csp_header(fixed, hashes).find("sha256"), std::string::npos);
}

TEST(AssetPath, RequestPathsMapToAssets) {
  struct Row {
    const char* name;
    const char* request;
    std::optional<std::string> want;
  };
  // A last segment without a dot is an app route served by index.html, while one holding a dot,
  // even a trailing one, is a file kept as named. Query and fragment are dropped and escapes
  // decoded before segments are checked, so an escaped .. is refused like a plain one; malformed
  // escapes, an escaped NUL and backslashes give no asset.
  const Row rows[] = {
      {"root", "/", "/index.html"},
      {"empty", "", "/index.html"},
      {"route", "/chat/42", "/index.html"},
      {"route-slash", "/settings/", "/index.html"},
      {"file", "/_expo/static/js/web/entry-abc.js", "/_expo/static/js/web/entry-abc.js"},
      {"query", "/logo.png?v=3", "/logo.png"},
      {"fragment", "/index.html#x", "/index.html"},
      {"escaped", "/a%20b.png", "/a b.png"},
      {"dotted-route", "/chat/42.", "/chat/42."},
      {"dotdot", "/../etc/passwd", std::nullopt},
      {"dotdot-escaped", "/%2e%2e/secret.txt", std::nullopt},
      {"dot", "/./index.html", std::nullopt},
      {"bad-escape", "/a%zz.js", std::nullopt},
      {"short-escape", "/a%2", std::nullopt},
      {"nul", "/a%00.js", std::nullopt},
      {"backslash", "/a\\..\\b.js", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(asset_path_for_request(row.request), row.want);
  }
}

TEST(CaptureDevices, OnlyTheAppOriginsMainFrameUnderACallPathGetsThem) {
  const std::vector<std::string> calls = {"/call/"};
  const std::string app = "webshell://localhost";
  using enum DeviceAsk;
  struct Row {
    const char* name;
    DeviceAsk ask;
    std::string uri;
    bool want;
  };
  // A grant needs all three at once: an ask for microphone, camera or device names, never the
  // screen; an origin equal to app exactly, with no port, user part or longer host; and a path
  // below a configured prefix with at least one segment after it and no dot segments. A path that
  // appears only in the query or fragment does not count.
  const Row rows[] = {
      {"a call's screen", microphone_or_camera, app + "/call/chat-1", true},
      {"with a query and a fragment", microphone_or_camera, app + "/call/chat-1?x=1#top", true},
      {"the device names on a call's screen", device_list, app + "/call/chat-1", true},
      {"a deeper path of a call", microphone_or_camera, app + "/call/chat-1/more", true},
      {"the screen, even in a call", screen, app + "/call/chat-1", false},
      {"the chat list", microphone_or_camera, app + "/", false},
      {"a chat (before its call is started)", microphone_or_camera, app + "/chat/chat-1", false},
      {"the device names outside a call", device_list, app + "/settings", false},
      {"the call path without a call", microphone_or_camera, app + "/call/", false},
      {"the call path without its slash", microphone_or_camera, app + "/call", false},
      {"a path that only begins like it", microphone_or_camera, app + "/calls/chat-1", false},
      {"a dot segment", microphone_or_camera, app + "/call/./", false},
      {"a dot-dot segment", microphone_or_camera, app + "/call/../settings", false},
      {"the path only in the query", microphone_or_camera, app + "/?next=/call/chat-1", false},
      {"the path only in the fragment", microphone_or_camera, app + "/#/call/chat-1", false},
      {"another origin", microphone_or_camera, "https://example.com/call/chat-1", false},
      {"a host that begins like the app's", microphone_or_camera, "webshell://localhost.example/call/chat-1", false},
      {"the app host with a port", microphone_or_camera, "webshell://localhost:8080/call/chat-1", false},
      {"a user part before the host", microphone_or_camera, "webshell://x@localhost/call/chat-1", false},
      {"a page the view made itself", microphone_or_camera, "about:blank", false},
      {"a data document", microphone_or_camera, "data:text/html,<p>call</p>", false},
      {"no address", microphone_or_camera, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(may_use_capture_devices(row.ask, row.uri, app, calls), row.want);
  }
  // Without configured paths, and with paths that do not name a folder, nothing is granted.
  EXPECT_FALSE(may_use_capture_devices(microphone_or_camera, app + "/call/chat-1", app, {}));
  // Prefixes must begin and end with a slash; an empty one, or one missing either slash, matches
  // nothing rather than everything.
  const std::vector<std::string> odd = {"", "call/", "/call"};
  EXPECT_FALSE(may_use_capture_devices(microphone_or_camera, app + "/call/chat-1", app, odd));
  // An empty app origin matches no address, so nothing is granted.
  EXPECT_FALSE(may_use_capture_devices(microphone_or_camera, app + "/call/chat-1", "", calls));
}

TEST(Glob, WindowLabels) {
  // Matching is exact and case-sensitive except for * (any run of characters) and ? (one
  // character); an empty pattern matches no non-empty label.
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_FALSE(glob_match("main", "Main"));
  EXPECT_TRUE(glob_match("*", "anything"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_TRUE(glob_match("*n", "main"));
  EXPECT_FALSE(glob_match("*x", "main"));
  EXPECT_FALSE(glob_match("", "main"));
}

TEST(Names, IdentifiersAndEvents) {
  // Identifiers are refused when empty, starting with a dot or holding a slash, which also covers
  // ../; event names are refused when empty or holding spaces, quotes or parentheses.
  EXPECT_TRUE(valid_identifier("app.vesket.client"));
  EXPECT_FALSE(valid_identifier(""));
  EXPECT_FALSE(valid_identifier("../escape"));
  EXPECT_FALSE(valid_identifier("a/b"));
  EXPECT_FALSE(valid_identifier(".hidden"));
  EXPECT_TRUE(valid_event_name("desktop:update-ready"));
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_FALSE(valid_event_name("a b"));
  EXPECT_FALSE(valid_event_name("x'); alert(1); ('"));
}

}  // namespace
}  // namespace webshell::detail
