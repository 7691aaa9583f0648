// What vesket-core-host spends on one received message besides the core's own work, in process and
// apart from the pipe:
// - BM_HostLineFraming: a core_receive request line of the usual size read (host::read_request), its
//   arguments read and checked as the command reads them (the message's base64url decoded), and the
//   stored entry written back as the answer line (host::answer_line over the entry's answer form);
// - BM_DeviceQueueHop: a call handed to a device's serial queue and its end seen by the caller, the
//   thread hop every device command takes.
// - BM_HostFramingFloor: the byte work no framing can skip: the message's base64url decoded and the
//   stored body encoded for the answer.
// core_host_bench.py prints the first two together as the host's framing per message, beside the floor.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "commands/core.h"
#include "desktop/base64url.h"
#include "desktop/serial_queues.h"
#include "host_lines.h"

namespace vesket::desktop {
namespace {

void BM_HostLineFraming(benchmark::State& state) {
  core::Bytes message(304);  // an MLS application message carrying a 200-byte payload, about
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string line = R"({"id":123456,"cmd":"core_receive","args":{"name":"mls-b","chatId":"chat-0001","seq":42,)"
                           R"("sentAtMs":1700000000000,"message":")" +
                           encode_base64url(message) + R"(","sealed":false}})";
  core::HistoryEntry entry;
  entry.chat_id = "chat-0001";
  entry.seq = 42;
  entry.sender_user_id = "user-42";
  entry.sender_device_id = "device-7";
  entry.sent_at_ms = 1700000000000;
  entry.body = core::Bytes(200, 'x');
  entry.sender_signature_key = core::Bytes(32, 9);
  std::size_t written = 0;
  for (auto _ : state) {
    auto request = host::read_request(line);
    if (!request) std::abort();
    Args args(request->call.command, &request->call.args);
    auto name = args.string("name");
    auto read = commands::ReceiveArgs::read(args);
    if (!name || !read || !read->check()) std::abort();
    written += host::answer_line(request->id_text, true, commands::answer_json(entry)).size();
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostLineFraming)->Unit(benchmark::kMicrosecond);

void BM_DeviceQueueHop(benchmark::State& state) {
  SerialQueues queues;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  for (auto _ : state) {
    finished = false;
    queues.spawn("mls-b", [&] {
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
  state.SetItemsProcessed(state.iterations());
}
// The hop's CPU is spent on two threads: the process's CPU time counts both.
BENCHMARK(BM_DeviceQueueHop)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_HostFramingFloor(benchmark::State& state) {
  core::Bytes message(304);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::string text = encode_base64url(message);
  const core::Bytes body(200, 'x');
  std::size_t written = 0;
  for (auto _ : state) {
    auto decoded = decode_base64url(text);
    if (!decoded) std::abort();
    written += decoded->size() + encode_base64url(body).size();
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostFramingFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesket::desktop
