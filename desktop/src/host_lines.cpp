#include "host_lines.h"

#include <cstdint>
#include <utility>

#include "desktop/boundary_values.h"
#include "webshell/call_text.h"
#include "webshell/input_limits.h"

namespace vesket::desktop::host {
namespace {

// A number is written back as the reader holds it: an integer beyond 2^64 or any number with a fraction
// or an exponent would come back in another spelling (2^64 as 1.8446744073709552e+19), and an integer
// beyond 2^53 - 1 is one a script cannot hold. An id holding such a number is refused, not echoed
// changed, so a caller never waits for an answer it cannot match. Called after the depth check.
bool id_echoes_exactly(const nlohmann::json& id) {
  constexpr std::uint64_t kMaxSafeInteger = kMaxExactInteger;
  switch (id.type()) {
    case nlohmann::json::value_t::number_float: return false;
    case nlohmann::json::value_t::number_unsigned: return id.get<std::uint64_t>() <= kMaxSafeInteger;
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t value = id.get<std::int64_t>();
      return value >= -static_cast<std::int64_t>(kMaxSafeInteger) && value <= static_cast<std::int64_t>(kMaxSafeInteger);
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& item : id) {
        if (!id_echoes_exactly(item)) return false;
      }
      return true;
    default: return true;
  }
}

Refusal refusal(std::string_view id_text, std::string_view reason) {
  return Refusal{answer_line(id_text, false, nlohmann::ordered_json(reason))};
}

}  // namespace

std::string answer_line(std::string_view id_text, bool ok, const nlohmann::ordered_json& value) {
  // Put together from the id's text and the value's: no new object holding a copy of the value.
  const std::string text = value.dump();
  std::string line;
  line.reserve(text.size() + id_text.size() + 16);
  line.append(R"({"id":)").append(id_text).append(ok ? R"(,"ok":)" : R"(,"err":)").append(text).append("}\n");
  return line;
}

std::expected<Request, Refusal> read_request(std::string_view line) {
  nlohmann::json request = webshell::parse_call_text(line);
  if (request.is_discarded() || !request.is_object()) {
    return std::unexpected(refusal("null", "the request line is not an object with a string cmd"));
  }
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return std::unexpected(refusal("null", "the request line is not an object with a string cmd"));
  }
  // The id is echoed in the answer; one nested too deeply to be written back safely is refused.
  Request out;
  out.id_text = "null";
  if (auto it = request.find("id"); it != request.end()) {
    if (!webshell::json_depth_within(*it)) return std::unexpected(refusal("null", "the request id is nested too deeply"));
    if (!id_echoes_exactly(*it)) {
      return std::unexpected(
          refusal("null", "the request id holds a number that is not an integer of at most 2^53 - 1"));
    }
    out.id_text = it->dump();
  }
  const auto bytes_flag = request.find("bytesPayload");
  if (bytes_flag != request.end() && !bytes_flag->is_boolean()) {
    return std::unexpected(refusal(out.id_text, "the request line's bytesPayload is not a boolean"));
  }
  webshell::InvokeCall& call = out.call;
  call.command = std::move(cmd->get_ref<std::string&>());
  // Moved, not copied: the dispatcher checks how deeply the arguments nest before anything walks them.
  if (auto args = request.find("args"); args != request.end()) call.args = std::move(*args);
  call.bytes_payload = bytes_flag != request.end() && bytes_flag->get<bool>();
  call.window_label = "main";
  return out;
}

}  // namespace vesket::desktop::host
