/*
 * Renders a CoreError through the table row that its kind selects: the code as stored, and the
 * message with the error's text put in place of the format's first "{}".
 */
#include "core/core_error.h"

namespace vesket::core {

std::string_view CoreError::code() const { return kCoreErrorTable[static_cast<std::size_t>(kind_)].code; }

std::string CoreError::message() const {
  std::string_view format = kCoreErrorTable[static_cast<std::size_t>(kind_)].format;
  const auto at = format.find("{}");
  if (at == std::string_view::npos) return std::string(format);
  std::string out;
  out.reserve(format.size() + text_.size());
  out.append(format.substr(0, at)).append(text_).append(format.substr(at + 2));
  return out;
}

}  // namespace vesket::core
