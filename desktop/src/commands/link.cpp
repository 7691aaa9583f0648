/*
 * Connects the page's link_ commands to the shared "linker" state, one call per step of linking.
 * link_begin answers a key, link_code_url turns a link id into a URL, and link_complete takes the
 * link id, user id and sealed bytes and answers the user id with a transfer key. Binary values
 * cross to the page as base64url text. A missing state or argument fails the call itself, while a
 * failure inside the linker comes back inside the Outcome.
 */
#include "commands/link.h"

#include "desktop/linker.h"

namespace vesket::desktop::commands {
ArgResult<Outcome> link_begin(const Context& context, const Args& args) {
  auto linker = context.state<Linker>("linker", args.command());
  if (!linker) return std::unexpected(linker.error());
  auto key = (*linker)->begin();
  if (!key) return Outcome(std::unexpected(key.error()));
  return Outcome(nlohmann::ordered_json(encode_base64url(*key)));
}

ArgResult<Outcome> link_code_url(const Context& context, const Args& args) {
  auto linker = context.state<Linker>("linker", args.command());
  if (!linker) return std::unexpected(linker.error());
  auto link_id = args.string("linkId");
  if (!link_id) return std::unexpected(link_id.error());
  auto url = (*linker)->code_url(*link_id);
  if (!url) return Outcome(std::unexpected(url.error()));
  return Outcome(nlohmann::ordered_json(*url));
}

ArgResult<Outcome> link_complete(const Context& context, const Args& args) {
  auto linker = context.state<Linker>("linker", args.command());
  if (!linker) return std::unexpected(linker.error());
  auto link_id = args.string("linkId");
  if (!link_id) return std::unexpected(link_id.error());
  auto user_id = args.string("userId");
  if (!user_id) return std::unexpected(user_id.error());
  // "sealed" is read as raw bytes, not as a string, unlike the other arguments.
  auto sealed = args.bytes("sealed");
  if (!sealed) return std::unexpected(sealed.error());
  auto completed = (*linker)->complete(*link_id, *user_id, *sealed);
  if (!completed) return Outcome(std::unexpected(completed.error()));
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["userId"] = completed->user_id;
  // The transfer key is bytes, so it is encoded like link_begin's key; "userId" is the linker's
  // answer, not necessarily the argument as passed.
  answer["transferKey"] = encode_base64url(completed->transfer_key);
  return Outcome(std::move(answer));
}

ArgResult<Outcome> link_cancel(const Context& context, const Args& args) {
  auto linker = context.state<Linker>("linker", args.command());
  if (!linker) return std::unexpected(linker.error());
  (*linker)->cancel();
  return Outcome(nlohmann::ordered_json(nullptr));
}

}  // namespace vesket::desktop::commands
