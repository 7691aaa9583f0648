/*
 * Tests the download-name helpers. clean_download_name turns a page's suggested name into one
 * plain file name: path separators become underscores, leading dots and surrounding spaces and
 * trailing dots are dropped, and control characters become underscores. Direction and isolate
 * marks are removed, bad UTF-8 becomes U+FFFD, an empty result becomes "file", and the name is cut
 * to 255 bytes. free_download_name adds the first free " (n)" before the last extension.
 */
#include "download_names.h"

#include <gtest/gtest.h>

#include <set>

namespace webshell::detail {
namespace {

TEST(DownloadName, SuggestedNamesBecomePlainFileNames) {
  struct Row {
    const char* name;
    std::string suggested;
    std::string want;
  };
  const std::string long_stem(300, 'a');
  const std::string arabic_stem = [] {
    std::string s;
    // Each letter is two bytes, so the stem is 400 bytes; keeping ".txt" leaves room for 251
    // bytes, which would split a letter, so the cut falls at 250 and the name is 254 bytes.
    for (int i = 0; i < 200; ++i) s += "ع";  // two bytes each
    return s;
  }();
  // For "long-keeps-extension", 300 stem bytes plus ".pdf" are cut to 251 plus 4, or 255; a
  // 41-byte extension is not kept, and the name becomes the first 255 stem bytes.
  const Row rows[] = {
      {"plain", "notes.txt", "notes.txt"},
      {"arabic", "ملاحظات.txt", "ملاحظات.txt"},
      {"parent-path", "../../.bashrc", "_.._.bashrc"},
      {"absolute", "/etc/passwd", "_etc_passwd"},
      {"backslashes", "..\\..\\x.bat", "_.._x.bat"},
      {"hidden", ".profile", "profile"},
      {"dots-only", "..", "file"},
      {"empty", "", "file"},
      {"spaces", "  report .pdf  ", "report .pdf"},
      {"trailing-dots", "a.txt...", "a.txt"},
      {"controls", std::string("a\nb\tc\x07\x7f.txt"), "a_b_c__.txt"},
      {"c1-control", "a\u0085b.txt", "a_b.txt"},
      {"nul", std::string("a\0b.txt", 7), "a_b.txt"},
      {"direction-override", "invoice\u202Etxt.exe", "invoicetxt.exe"},
      {"isolates-and-marks", "\u2067x\u2069\u200F.pdf", "x.pdf"},
      {"invalid-utf8", "a\xff\xc3.txt", "a\uFFFD\uFFFD.txt"},
      {"overlong-utf8", "\xc0\xaf.txt", "\uFFFD\uFFFD.txt"},
      {"long-keeps-extension", long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
      {"long-odd-extension", long_stem + "." + std::string(40, 'b'), std::string(255, 'a')},
      {"long-cut-between-characters", arabic_stem + ".txt", arabic_stem.substr(0, 250) + ".txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = clean_download_name(row.suggested);
    EXPECT_EQ(got, row.want);
    // Every result, whatever its input, fits within 255 bytes.
    EXPECT_LE(got.size(), 255u);
  }
}

TEST(DownloadName, ATakenNameGetsTheFirstFreeNumber) {
  struct Row {
    const char* name;
    std::string wanted;
    std::set<std::string> taken;
    std::string want;
  };
  // The number goes before the last extension only ("a.tar (1).gz"), and for the long row the stem
  // shrinks from 251 to 247 bytes so " (1)" still fits in 255.
  const Row rows[] = {
      {"free", "notes.txt", {}, "notes.txt"},
      {"taken", "notes.txt", {"notes.txt"}, "notes (1).txt"},
      {"taken-twice", "notes.txt", {"notes.txt", "notes (1).txt"}, "notes (2).txt"},
      {"no-extension", "README", {"README"}, "README (1)"},
      {"two-extensions", "a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
      {"long",
       std::string(251, 'a') + ".pdf",
       {std::string(251, 'a') + ".pdf"},
       std::string(247, 'a') + " (1).pdf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(free_download_name(row.wanted, [&](const std::string& n) { return row.taken.contains(n); }),
              row.want);
  }
  // All numbers taken: the name stays, and the save dialog asks before replacing.
  EXPECT_EQ(free_download_name("x.txt", [](const std::string&) { return true; }), "x.txt");
}

}  // namespace
}  // namespace webshell::detail
