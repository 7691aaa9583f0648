#pragma once
// A temporary folder that is removed with everything in it when it goes: the tests' and the benchmarks'
// databases live in one each. Needs no test framework, so the benchmarks include it too.

#include <filesystem>
#include <string>
#include <system_error>

#include "support/platform.h"

namespace vesket::core::test {

class TempDir {
 public:
  explicit TempDir(const char* prefix = "vesket-core") : path_(make_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace vesket::core::test
