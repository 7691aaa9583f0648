#pragma once
// Drives vesket-core-host as a child process: one JSON request line in, answer lines out. Starting the
// child and its pipes is the platform's part (core_host_child_posix.cpp, core_host_child_windows.cpp).

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesket::desktop::testing {

// The child with its standard input and output (the platform's part).
class CoreHostChild {
 public:
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Starts vesket-core-host; throws std::runtime_error when it cannot be started.
  [[nodiscard]] static std::unique_ptr<CoreHostChild> start(const Environment& environment);
  // Removes what an ended host kept under `key` in the credential store the tests give it: nothing to
  // do on POSIX systems (the store is in memory, gone with the process), the Credential Manager entry
  // on Windows (its only store, which outlives the process).
  static void forget_stored_key(const std::string& key);
  virtual ~CoreHostChild() = default;
  // Writes all of `text` to the child's input.
  virtual void write(const std::string& text) = 0;
  // The next byte of the child's output, or EOF.
  virtual int read_byte() = 0;
};

class CoreHostProcess {
 public:
  // Environment changes for the child: a value sets the variable, std::nullopt removes it.
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit CoreHostProcess(const Environment& environment = {}) : child_(CoreHostChild::start(environment)) {}

  // Sends one request and returns the answer line for its id (answers of other ids are kept).
  nlohmann::ordered_json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                              bool bytes_payload = false) {
    int id = ++next_id_;
    nlohmann::json request = {{"id", id}, {"cmd", cmd}, {"args", args}};
    if (bytes_payload) request["bytesPayload"] = true;
    send_raw(request.dump());
    return wait_for(id);
  }

  void send_raw(const std::string& line) {
    child_->write(line + "\n");
  }

  nlohmann::ordered_json wait_for(int id) {
    while (true) {
      if (auto it = pending_.find(id); it != pending_.end()) {
        auto answer = it->second;
        pending_.erase(it);
        return answer;
      }
      auto line = read_line();
      auto parsed = nlohmann::ordered_json::parse(line);
      int got = parsed["id"].is_number() ? parsed["id"].get<int>() : -1;
      pending_[got] = parsed;
    }
  }

  // Waits for the answer line whose id is `id` (any JSON value, including null).
  nlohmann::ordered_json wait_for_raw(const nlohmann::ordered_json& id) {
    while (true) {
      for (auto it = others_.begin(); it != others_.end(); ++it) {
        if ((*it)["id"] == id) {
          auto answer = std::move(*it);
          others_.erase(it);
          return answer;
        }
      }
      auto parsed = nlohmann::ordered_json::parse(read_line());
      if (parsed["id"].is_number_integer()) {
        pending_[parsed["id"].get<int>()] = parsed;
      } else {
        others_.push_back(std::move(parsed));
      }
    }
  }

  std::string read_line() {
    std::string line;
    int c;
    while ((c = child_->read_byte()) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) throw std::runtime_error("vesket-core-host closed its output");
    return line;
  }

 private:
  std::unique_ptr<CoreHostChild> child_;
  int next_id_ = 0;
  std::map<int, nlohmann::ordered_json> pending_;
  std::vector<nlohmann::ordered_json> others_;  // answers whose id is not a number
};

}  // namespace vesket::desktop::testing
