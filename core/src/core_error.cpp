#include "core/core_error.h"

namespace vesket::core {

std::string_view CoreError::code() const { return kCoreErrorTable[static_cast<std::size_t>(kind_)].code; }

std::string CoreError::message() const {
  std::string_view format = kCoreErrorTable[static_cast<std::size_t>(kind_)].format;
  std::string out;
  out.reserve(format.size() + first_.size() + second_.size());
  const std::string* fills[] = {&first_, &second_};
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < 2) {
      out += *fills[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace vesket::core
