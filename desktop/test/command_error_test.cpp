/*
 * Checks that encode_command_error produces the exact JSON for each kind of command error: code,
 * then message, with an mlsCode member only when the core error carries a library code. It also
 * checks that the display text equals the error's message.
 */
#include "desktop/command_error.h"

#include <gtest/gtest.h>

namespace vesket::desktop {
namespace {

TEST(CommandError, EncodesCodeMessageAndTheLibraryCodeWhenThereIsOne) {
  struct Row {
    const char* name;
    CommandError error;
    const char* json;
  };
  // Core and command-level invalid input share the invalid_input code and an "invalid input: "
  // prefix. Updater, Shell and Storage keep their text unchanged, while Keychain and LinkRejected
  // add a prefix.
  const Row rows[] = {
      {"core", CommandError(core::CoreError::unknown_group()), R"({"code":"unknown_group","message":"unknown group"})"},
      {"core-invalid", CommandError(core::CoreError::invalid("x")), R"({"code":"invalid_input","message":"invalid input: x"})"},
      {"invalid", CommandError::invalid("this exporter label is not allowed"),
       R"({"code":"invalid_input","message":"invalid input: this exporter label is not allowed"})"},
      {"keychain", CommandError(CommandError::Keychain{"the secret service is locked"}),
       R"({"code":"keychain","message":"keychain: the secret service is locked"})"},
      {"link-expired", CommandError(CommandError::LinkExpired{}), R"({"code":"link_expired","message":"the link expired"})"},
      {"link-rejected", CommandError(CommandError::LinkRejected{"approval is for another link"}),
       R"({"code":"link_rejected","message":"the link approval is not valid: approval is for another link"})"},
      {"no-update", CommandError(CommandError::NoPendingUpdate{}),
       R"({"code":"no_pending_update","message":"no update is waiting to be installed"})"},
      {"updater", CommandError(CommandError::Updater{"Signature Error"}), R"({"code":"updater","message":"Signature Error"})"},
      {"shell", CommandError(CommandError::Shell{"window not found"}), R"({"code":"shell","message":"window not found"})"},
      {"storage", CommandError(CommandError::Storage{"No such file or directory (os error 2)"}),
       R"j({"code":"storage","message":"No such file or directory (os error 2)"})j"},
      {"core-mls-code",
       CommandError(core::CoreError::from_library(core::CoreErrorKind::Mls, "proposals are pending", "proposals_pending")),
       R"({"code":"protocol","message":"mls: proposals are pending","mlsCode":"proposals_pending"})"},
      {"escaping", CommandError::invalid("quote \" and \n"), R"({"code":"invalid_input","message":"invalid input: quote \" and \n"})"},
  };
  // A library error of kind Mls is coded protocol, its message gets an "mls: " prefix, and its
  // library code becomes mlsCode.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // dump() must escape the quote and newline for the escaping row's expected text to match.
    EXPECT_EQ(encode_command_error(row.error).dump(), row.json);
    EXPECT_EQ(display_command_error(row.error), row.error.message());
  }
}

}  // namespace
}  // namespace vesket::desktop
