#include "webshell/call_text.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

using nlohmann::json;

// The call texts a page's JSON.stringify makes of strings with lone surrogates, and what the shell reads.
TEST(CallText, LoneSurrogatesReadAsReplacementCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::string want;  // the string value read back
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"lone-high", R"("a\ud800b")", "a" + fffd + "b"},
      {"lone-low", R"("\udc00")", fffd},
      {"high-at-end", R"("x\uD83D")", "x" + fffd},
      {"high-then-high-pair", R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {"low-then-high", R"("\ude00\ud83d")", fffd + fffd},
      {"pair-kept", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"escaped-backslash-is-not-an-escape", R"("\\ud800")", "\\ud800"},
      {"quote-escape-keeps-the-string-open", R"("\"\ud800")", "\"" + fffd},
      {"raw-encoded-surrogate", "\"a\xED\xA0\x80z\"", "a" + fffd + "z"},
      {"raw-stray-byte", "\"\xFF\"", fffd},
      {"raw-utf8-kept", "\"\xD8\xB3\xF0\x9F\x98\x80\"", "\xD8\xB3\xF0\x9F\x98\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const json value = parse_call_text(row.text);
    ASSERT_TRUE(value.is_string()) << value;
    EXPECT_EQ(value.get<std::string>(), row.want);
  }
}

TEST(CallText, AWholeCallSurvivesAndOnlyItsStringsChange) {
  const std::string text =
      R"({"id":7,"cmd":"shell_notify","args":{"title":"Ali \ud83d","body":"hi","ignored":{"\udfff":["\ud800"]}}})";
  const json call = parse_call_text(text);
  ASSERT_TRUE(call.is_object());
  EXPECT_EQ(call["id"], 7);
  EXPECT_EQ(call["args"]["title"], "Ali \xEF\xBF\xBD");
  EXPECT_EQ(call["args"]["ignored"], (json{{"\xEF\xBF\xBD", {"\xEF\xBF\xBD"}}}));
  // A text without any is read as it is; a text that is not JSON stays refused.
  EXPECT_FALSE(replace_lone_surrogates(R"({"a":"\ud83d\ude00 \u0041"})"));
  EXPECT_TRUE(parse_call_text(R"({"a":"\ud800)").is_discarded());
  EXPECT_TRUE(parse_call_text("{\"a\":\xED\xA0\x80}").is_discarded()) << "bytes outside a string are not mended";
}

// Call texts that are not JSON as a whole still name the call to refuse, when their first value does.
TEST(CallText, AnUnreadableCallStillNamesItsId) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> id;
  };
  const Row rows[] = {
      {"nul-in-a-string", "{\"id\":5,\"cmd\":\"a\",\"args\":{\"x\":\"a\0b\"}}"s, 5},
      {"nul-before-the-id", "{\"cmd\":\"a\0\",\"id\":6}"s, 6},
      {"junk-after-the-object", R"({"id":7,"cmd":"a"}junk)", 7},
      {"a-second-object-after", R"({"id":8,"cmd":"a"}{"id":9})", 8},
      {"no-id", R"({"cmd":"a"}junk)", std::nullopt},
      {"id-not-unsigned", R"({"id":-1,"cmd":"a"}junk)", std::nullopt},
      {"not-an-object", R"([1]{"id":3})", std::nullopt},
      {"broken-before-the-end-of-the-object", R"({"id":10,"cmd":)", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(parse_call_text(row.text).is_discarded());
    EXPECT_EQ(id_of_unreadable_call(row.text), row.id);
  }
}

}  // namespace
}  // namespace webshell
