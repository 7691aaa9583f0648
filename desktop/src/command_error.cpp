/*
 * Maps each alternative of the CommandError variant to a stable code and a readable message, and
 * encodes both as the JSON object a page receives. Overload merges the lambdas into one visitor,
 * so every alternative needs an arm or std::visit does not compile. Only the Core alternative
 * forwards to the wrapped core error, and only Core can add an MLS sub-code to the encoded object.
 */
#include "desktop/command_error.h"

namespace vesket::desktop {
namespace {
// Inherits the call operator of every lambda it is built from, so one object can visit every
// alternative of the variant.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string_view CommandError::code() const {
  return std::visit(Overload{
                        [](const Core& e) { return e.error.code(); },
                        [](const Invalid&) { return std::string_view("invalid_input"); },
                        [](const Keychain&) { return std::string_view("keychain"); },
                        [](const LinkExpired&) { return std::string_view("link_expired"); },
                        [](const LinkRejected&) { return std::string_view("link_rejected"); },
                        [](const NoPendingUpdate&) { return std::string_view("no_pending_update"); },
                        [](const Updater&) { return std::string_view("updater"); },
                        [](const Shell&) { return std::string_view("shell"); },
                        [](const Storage&) { return std::string_view("storage"); },
                    },
                    v_);
}

// Alternatives that carry a payload prefix it with fixed text, except Updater, Shell and Storage,
// which pass their description through unchanged. LinkExpired and NoPendingUpdate have fixed
// messages.
std::string CommandError::message() const {
  return std::visit(Overload{
                        [](const Core& e) { return e.error.message(); },
                        [](const Invalid& e) { return "invalid input: " + e.text; },
                        [](const Keychain& e) { return "keychain: " + e.description; },
                        [](const LinkExpired&) { return std::string("the link expired"); },
                        [](const LinkRejected& e) { return "the link approval is not valid: " + e.reason; },
                        [](const NoPendingUpdate&) { return std::string("no update is waiting to be installed"); },
                        [](const Updater& e) { return e.description; },
                        [](const Shell& e) { return e.description; },
                        [](const Storage& e) { return e.description; },
                    },
                    v_);
}

std::string_view CommandError::mls_code() const {
  // Empty for every alternative but Core, and also for a Core error that has no sub-code.
  if (const auto* core = std::get_if<Core>(&v_)) return core->error.mls_code();
  return {};
}

nlohmann::ordered_json encode_command_error(const CommandError& error) {
  // ordered_json keeps insertion order, so the page sees "code", then "message", then "mlsCode"
  // when present.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(error.code());
  out["message"] = error.message();
  // A sub-code beside the two members: a page that reads only "code" and "message" sees no change.
  if (const std::string_view mls_code = error.mls_code(); !mls_code.empty()) out["mlsCode"] = std::string(mls_code);
  return out;
}

// The display text is the message alone, without the code.
std::string display_command_error(const CommandError& error) { return error.message(); }

}  // namespace vesket::desktop
