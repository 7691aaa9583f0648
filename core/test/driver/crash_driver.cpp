// Receives a stream of MLS messages into a device, as the chat engine would, one transaction each.
//
//   core_crash_driver <database> <key hex> <chat id> <stream file> <kill at call>
//
// The stream file holds records of (seq: 8 bytes big-endian, length: 4 bytes big-endian, message).
// With a non-zero <kill at call> the process kills itself at that call into SQLite (SIGKILL, or
// TerminateProcess on Windows),
// counted from the open. Exit 0: every record handled; 2: a failure, printed on standard error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/chat.h"
#include "core/device_database.h"
#include "db/connection.h"
#include "support/platform.h"

using vesket::core::Bytes;

namespace {

std::uint64_t read_be(const Bytes& data, std::size_t& pos, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | data.at(pos++);
  return value;
}

Bytes unhex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: core_crash_driver <database> <key hex> <chat id> <stream file> <kill at call>\n");
    return 2;
  }
  const std::string chat_id = argv[3];
  std::ifstream in(argv[4], std::ios::binary);
  const Bytes stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  vesket::core::db::StepFault fault;
  fault.fail_at = std::strtoull(argv[5], nullptr, 10);
  fault.on_fault = [] { vesket::core::test::kill_now(); };
  vesket::core::OpenOptions options;
  options.fault = fault.fail_at != 0 ? &fault : nullptr;
  auto identity = vesket::core::DeviceIdentity::make("u2", "d2");
  auto client = vesket::core::open_database(argv[1], *identity, unhex(argv[2]), options);
  if (!client) {
    std::fprintf(stderr, "open: %s\n", client.error().message().c_str());
    return 2;
  }
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::uint64_t seq = read_be(stream, pos, 8);
    const std::size_t length = read_be(stream, pos, 4);
    const Bytes message(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                        stream.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
    auto entry = vesket::core::receive_message(*client, chat_id, seq, static_cast<std::int64_t>(seq) * 1000, message,
                                               false);
    if (!entry) {
      std::fprintf(stderr, "seq %llu: %s\n", static_cast<unsigned long long>(seq), entry.error().message().c_str());
      return 2;
    }
  }
  return 0;
}
