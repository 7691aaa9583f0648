#pragma once
// Drives vesket-core-host as a child process: one JSON request line in, answer lines out.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesket::desktop::testing {

class CoreHostProcess {
 public:
  // Environment changes for the child: a value sets the variable, std::nullopt removes it.
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit CoreHostProcess(const Environment& environment = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      for (const auto& [name, value] : environment) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
      }
      execl(VESKET_CORE_HOST, VESKET_CORE_HOST, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~CoreHostProcess() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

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
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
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
    while ((c = std::fgetc(from_)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) throw std::runtime_error("vesket-core-host closed its output");
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int next_id_ = 0;
  std::map<int, nlohmann::ordered_json> pending_;
  std::vector<nlohmann::ordered_json> others_;  // answers whose id is not a number
};

}  // namespace vesket::desktop::testing
