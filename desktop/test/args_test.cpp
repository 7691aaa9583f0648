/*
 * Checks Args, the reader of a command's JSON arguments. A table of bad reads pins each refusal's
 * full text, which names the key and the command and then gives the reason. Good reads pin the
 * returned values. A null argument object stands for a bytes payload.
 */
#include "desktop/args.h"

#include <gtest/gtest.h>

namespace vesket::desktop {
namespace {

using nlohmann::json;

TEST(Args, FailureTexts) {
  const json args = json::parse(R"({
    "name": "mls-a", "seq": 5, "neg": -1, "big": 18446744073709551615, "float": 1.5, "flag": true,
    "padded": "AA==", "sym": "AA+/", "short": "A", "bits": "AB", "num": 7, "nul": null,
    "list": ["AA", "AB"], "notlist": "AA"
  })");
  Args a("core_receive", &args);
  struct Row {
    const char* name;
    std::function<std::optional<Rejection>()> read;
    const char* text;
  };
  // Turns a result into its Rejection, or into nothing when the read succeeded, so a row whose
  // read works fails the assertion below instead of comparing text.
  auto err = [](auto result) -> std::optional<Rejection> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The bytes rows reuse the base64url decoder's own messages: "AA==", "AA+/", "A" and "AB" hit
  // the padding, symbol, length and last-symbol refusals. In "list", "AA" decodes and "AB" fails,
  // so a list read reports the failing item's reason. The largest u64 is out of range for both u32
  // and i64.
  const Row rows[] = {
      {"missing", [&] { return err(a.boolean("sealed")); },
       "invalid args `sealed` for command `core_receive`: command core_receive missing required key sealed"},
      {"padding", [&] { return err(a.bytes("padded")); },
       "invalid args `padded` for command `core_receive`: Invalid padding"},
      {"symbol", [&] { return err(a.bytes("sym")); },
       "invalid args `sym` for command `core_receive`: Invalid symbol 43, offset 2."},
      {"length", [&] { return err(a.bytes("short")); },
       "invalid args `short` for command `core_receive`: Invalid input length: 1"},
      {"last-symbol", [&] { return err(a.bytes("bits")); },
       "invalid args `bits` for command `core_receive`: Invalid last symbol 66, offset 1."},
      {"list-item", [&] { return err(a.bytes_list("list")); },
       "invalid args `list` for command `core_receive`: Invalid last symbol 66, offset 1."},
      {"not-a-list", [&] { return err(a.bytes_list("notlist")); },
       "invalid args `notlist` for command `core_receive`: invalid type: string \"AA\", expected a sequence"},
      {"string-type", [&] { return err(a.string("num")); },
       "invalid args `num` for command `core_receive`: invalid type: integer `7`, expected a string"},
      {"null-required", [&] { return err(a.string("nul")); },
       "invalid args `nul` for command `core_receive`: invalid type: null, expected a string"},
      {"u64-negative", [&] { return err(a.u64("neg")); },
       "invalid args `neg` for command `core_receive`: invalid value: integer `-1`, expected u64"},
      {"u32-range", [&] { return err(a.u32("big")); },
       "invalid args `big` for command `core_receive`: invalid value: integer `18446744073709551615`, expected u32"},
      {"i64-range", [&] { return err(a.i64("big")); },
       "invalid args `big` for command `core_receive`: invalid value: integer `18446744073709551615`, expected i64"},
      {"float", [&] { return err(a.u64("float")); },
       "invalid args `float` for command `core_receive`: invalid type: floating point `1.5`, expected u64"},
      {"bool-type", [&] { return err(a.boolean("seq")); },
       "invalid args `seq` for command `core_receive`: invalid type: integer `5`, expected a boolean"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = row.read();
    // A read that unexpectedly succeeds stops this row here.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, row.text);
  }
}

TEST(Args, ValuesAndOptionals) {
  // "-_8" uses the url-safe alphabet and decodes to 0xFB 0xFF, which shows that bytes reads
  // base64url.
  const json args = json::parse(R"({"s": "x", "n": 5, "neg": -7, "b": false, "bytes": "-_8", "nul": null})");
  Args a("core_history", &args);
  EXPECT_EQ(a.string("s").value(), "x");
  EXPECT_EQ(a.u32("n").value(), 5u);
  EXPECT_EQ(a.u64("n").value(), 5u);
  EXPECT_EQ(a.i64("neg").value(), -7);
  EXPECT_EQ(a.boolean("b").value(), false);
  EXPECT_EQ(a.bytes("bytes").value(), (Bytes{0xFB, 0xFF}));
  // An optional argument that is absent or null reads as no value and never fails.
  EXPECT_EQ(a.optional_u64("beforeSeq").value(), std::nullopt);
  EXPECT_EQ(a.optional_u64("nul").value(), std::nullopt);
  // A present value still reads through, here 5 from "n".
  EXPECT_EQ(a.optional_u64("n").value(), 5u);
  EXPECT_EQ(a.optional_string("nul").value(), std::nullopt);
}

TEST(Args, BytesPayload) {
  // A null argument pointer means the call carried a bytes payload, so every keyed read is refused
  // with this text.
  Args a("core_epoch", nullptr);
  EXPECT_EQ(a.string("name").error().text,
            "invalid args `name` for command `core_epoch`: command core_epoch expected a value for key name but the "
            "IPC call used a bytes payload");
}

}  // namespace
}  // namespace vesket::desktop
