// vesket-core-host: the desktop's command dispatcher, states and bodies without a window. It reads one JSON
// object per line on standard input ({"id", "cmd", "args"}; "bytesPayload": true simulates a call that
// carried raw bytes) and writes one line per call on standard output: {"id", "ok": answer} or
// {"id", "err": the rejection value}. Answers of task commands come in completion order.
// Tests and harnesses drive the native side through it.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "desktop/config.h"
#include "desktop/dispatcher.h"
#include "desktop/run.h"
#include "webshell/app.h"
#include "webshell/call_text.h"
#include "webshell/input_limits.h"

namespace {

std::mutex g_out_mutex;
std::condition_variable g_answered;
std::size_t g_outstanding = 0;  // calls not answered yet, guarded by g_out_mutex

// Writes one output line; `answers_call` marks the answer of a counted call.
void write_line(const nlohmann::ordered_json& line, bool answers_call) {
  std::string text = line.dump();
  std::lock_guard lock(g_out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (answers_call) {
    --g_outstanding;
    g_answered.notify_all();
  }
}

// A number is written back as the reader holds it: an integer beyond 2^64 or any number with a fraction
// or an exponent would come back in another spelling (2^64 as 1.8446744073709552e+19), and an integer
// beyond 2^53 - 1 is one a script cannot hold. An id holding such a number is refused, not echoed
// changed, so a caller never waits for an answer it cannot match. Called after the depth check.
bool id_echoes_exactly(const nlohmann::json& id) {
  constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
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

}  // namespace

int main() {
  using namespace vesket::desktop;
  webshell::Builder builder;
  if (auto states = manage_run_states(builder); !states) {
    std::fprintf(stderr, "%s\n", states.error().c_str());
    return 1;
  }
  auto built = builder.build(build_config({}));
  if (!built) {
    std::fprintf(stderr, "the app failed to start: %s\n", built.error().message.c_str());
    return 1;
  }
  webshell::App app = std::move(*built);
  webshell::AppHandle handle = app.handle();
  if (auto ok = setup(handle); !ok) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ok.error().message.c_str());
    return 1;
  }
  Context context{handle, &webshell::Runtime::shared()};

  // Standard input is read through the stream's own buffer, not a character at a time through stdio.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json request = webshell::parse_call_text(line);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      write_line({{"id", nullptr}, {"err", "the request line is not an object with a string cmd"}}, false);
      continue;
    }
    // The id is echoed in the answer; one nested too deeply to be written back safely is refused.
    nlohmann::json id;
    if (auto it = request.find("id"); it != request.end()) {
      if (!webshell::json_depth_within(*it)) {
        write_line({{"id", nullptr}, {"err", "the request id is nested too deeply"}}, false);
        continue;
      }
      if (!id_echoes_exactly(*it)) {
        write_line({{"id", nullptr}, {"err", "the request id holds a number that is not an integer of at most 2^53 - 1"}},
                   false);
        continue;
      }
      id = std::move(*it);
    }
    const auto bytes_flag = request.find("bytesPayload");
    if (bytes_flag != request.end() && !bytes_flag->is_boolean()) {
      write_line({{"id", id}, {"err", "the request line's bytesPayload is not a boolean"}}, false);
      continue;
    }
    webshell::InvokeCall call;
    call.command = request["cmd"].get<std::string>();
    // Moved, not copied: the dispatcher checks how deeply the arguments nest before anything walks them.
    if (auto args = request.find("args"); args != request.end()) call.args = std::move(*args);
    call.bytes_payload = bytes_flag != request.end() && bytes_flag->get<bool>();
    call.window_label = "main";
    {
      std::lock_guard lock(g_out_mutex);
      ++g_outstanding;
    }
    call.responder = webshell::Responder([id](bool ok, nlohmann::ordered_json value) {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      out["id"] = id;
      out[ok ? "ok" : "err"] = std::move(value);
      write_line(out, true);
    });
    if (!dispatch(context, call)) {
      call.responder.reject("Command " + webshell::text_prefix(call.command) + " not found");
    }
  }
  // Let answers of running tasks reach the output before the process ends.
  std::unique_lock lock(g_out_mutex);
  g_answered.wait(lock, [] { return g_outstanding == 0; });
  return 0;
}
