// vesket-core-host: the desktop's command dispatcher, states and bodies without a window. It reads one JSON
// object per line on standard input ({"id", "cmd", "args"}; "bytesPayload": true simulates a call that
// carried raw bytes) and writes one line per call on standard output: {"id", "ok": answer} or
// {"id", "err": the rejection value}. Answers of task commands come in completion order.
// Tests and harnesses drive the native side through it.

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "desktop/config.h"
#include "desktop/dispatcher.h"
#include "desktop/run.h"
#include "host_lines.h"
#include "platform/host_output.h"
#include "webshell/app.h"
#include "webshell/input_limits.h"

namespace {

// Two locks: one keeps answer lines whole on standard output, the other guards the count of calls not
// answered yet. The reader of standard input takes only the second, so a writer blocked on a full pipe
// (its reader busy sending more calls) never stops this process from reading them: otherwise both
// sides would wait for each other.
std::mutex g_write_mutex;
std::mutex g_out_mutex;
std::condition_variable g_answered;
std::size_t g_outstanding = 0;  // calls not answered yet, guarded by g_out_mutex

// Writes one whole line to standard output with as few system calls as it takes (one, unless the pipe
// is full), straight from the line's buffer; `answers_call` marks the answer of a counted call.
void write_line(const std::string& line, bool answers_call) {
  {
    std::lock_guard lock(g_write_mutex);
    (void)vesket::desktop::host::write_output(line.data(), line.size());  // false: nothing more can reach the reader
  }
  if (answers_call) {
    std::lock_guard lock(g_out_mutex);
    --g_outstanding;
    g_answered.notify_all();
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
    auto request = host::read_request(line);
    if (!request) {
      write_line(request.error().line, false);
      continue;
    }
    webshell::InvokeCall& call = request->call;
    {
      std::lock_guard lock(g_out_mutex);
      ++g_outstanding;
    }
    call.responder = webshell::Responder([id = std::move(request->id_text)](bool ok, nlohmann::ordered_json value) {
      write_line(host::answer_line(id, ok, value), true);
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
