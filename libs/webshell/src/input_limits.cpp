#include "webshell/input_limits.h"

#include <utility>
#include <vector>

namespace webshell {

bool json_depth_within(const nlohmann::json& value, std::size_t limit) {
  // Each pending entry is a container and the depth at which its members sit.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return false;
    for (const auto& member : *node) {
      if (member.is_structured()) pending.emplace_back(&member, depth + 1);
    }
  }
  return true;
}

std::string text_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  // Step back over continuation bytes so that no UTF-8 sequence is cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "...";
  return out;
}

}  // namespace webshell
