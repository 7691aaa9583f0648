/*
 * Every input is deterministic: keys come from a seed, identities go through DeviceIdentity::make,
 * and entries are filled field by field. Open and query failures are recorded with ADD_FAILURE
 * rather than returned.
 */
#pragma once
// Small fixtures for database tests: a temporary folder, fixed keys and identities, raw SQL access.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/device_database.h"
#include "core/history.h"
#include "db/connection.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "utf8_path.h"

namespace vesket::core::test {

inline std::array<std::uint8_t, 32> test_key(std::uint8_t seed = 1) {
  std::array<std::uint8_t, 32> key{};
  // Byte i is seed*37 + i*11 modulo 256; seed 1 gives 37, 48, 59, and so on. Because 37 is odd,
  // seeds 0 to 255 each give a different first byte.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
  return key;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High nibble first, so the byte 0xa5 becomes "a5".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

inline DeviceIdentity identity(const std::string& user, const std::string& device) {
  // Precondition: make must accept user and device, since its result is dereferenced unchecked.
  return *DeviceIdentity::make(user, device);
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  // A file that cannot be read yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline OpenOptions with_fault(db::StepFault* fault) {
  OpenOptions options;
  // Only the fault is set; every other option keeps its default.
  options.fault = fault;
  return options;
}

inline HistoryEntry entry(std::string chat_id, std::uint64_t seq, EntryKind kind = EntryKind::Message,
                          Bytes body = {}) {
  HistoryEntry e;
  e.chat_id = std::move(chat_id);
  e.seq = seq;
  e.kind = kind;
  e.body = std::move(body);
  return e;
}

// Opens a device or fails the test.
inline Client open_ok(const std::string& path, const DeviceIdentity& id, std::span<const std::uint8_t> key,
                      const OpenOptions& options = {}) {
  auto client = open_database(path, id, key, options);
  if (!client) ADD_FAILURE() << "open failed: " << client.error().message();
  // On failure value() throws std::bad_expected_access, so the test stops after the recorded
  // failure.
  return std::move(client.value());
}

// Counts rows of a query's single integer column.
inline std::int64_t query_int(db::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error().message();
    // -1 marks a failure; a failed column read also answers -1, but without a recorded failure.
    return -1;
  }
  if (auto row = statement->step_row(); !row) {
    ADD_FAILURE() << sql << ": " << row.error().message();
    return -1;
  }
  auto value = statement->column_int(0);
  return value ? *value : -1;
}

}  // namespace vesket::core::test
