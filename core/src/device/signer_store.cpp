/*
 * Keeps signature key pairs in one SQL table, each row keyed by its public key and the format
 * version. The value is a JSON object holding the private and public keys as lowercase hex, plus
 * the scheme. store_signer builds that JSON, binds its text and then wipes the text. load_signer
 * reads the row back and decodes both hex strings. It accepts the pair only when the stored public
 * key equals the one asked for, and it wipes the copies of the secret it made. migrate must have
 * created the table before either of the other calls can succeed.
 */
#include "device/signer_store.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <string>

namespace vesket::core {

namespace {

// Written as provider_version and part of the primary key, so load_signer never reads back a row
// stored under another version.
constexpr int kFormatVersion = 1;

// Two lowercase digits per byte, high nibble first: the byte 0xa7 gives "a7".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Accepts exactly two digits per byte of out and lowercase letters only, so "A7" or a string one
// character short fails. On failure out may already be partly written.
bool unhex(const std::string& text, SignatureKeyPair::Key& out) {
  if (text.size() != out.size() * 2) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit(text[2 * i]);
    int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

std::expected<void, CoreError> SqlSignerStore::migrate(db::Connection& connection) {
  return connection.exec(
      "CREATE TABLE IF NOT EXISTS mls_signature_keys (\n"
      "  public_key BLOB NOT NULL,\n"
      "  key_pair BLOB NOT NULL,\n"
      "  provider_version INTEGER NOT NULL,\n"
      "  PRIMARY KEY (public_key, provider_version)\n"
      ")");
}

std::expected<void, CoreError> SqlSignerStore::store_signer(db::Connection& connection,
                                                            const SignatureKeyPair& key_pair) {
  nlohmann::ordered_json value = {{"private", hex(key_pair.private_key())},
                                  {"public", hex(key_pair.public_key())},
                                  {"scheme", key_pair.scheme()}};
  std::string text = value.dump();
  // From here the key material lives in text, which is wiped after the statement has run or
  // failed.
  value = nullptr;
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO mls_signature_keys (public_key, key_pair, provider_version)\n"
      "VALUES (?1, ?2, ?3)");
  // Starts as success. Each step runs only if the one before succeeded, so result holds the first
  // failure, and the wipe below runs on every path.
  std::expected<void, CoreError> result;
  if (!statement) {
    result = std::unexpected(statement.error());
  } else if (result = statement->bind_blob(1, BytesView(key_pair.public_key())); result) {
    if (result = statement->bind_blob(2, BytesView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        result) {
      if (result = statement->bind(3, std::int64_t{kFormatVersion}); result) result = statement->run();
    }
  }
  db::wipe(text);
  return result;
}

std::expected<std::optional<SignatureKeyPair>, CoreError> SqlSignerStore::load_signer(
    db::Connection& connection, std::span<const std::uint8_t> public_key) {
  auto statement = connection.prepare(
      "SELECT key_pair FROM mls_signature_keys WHERE public_key = ?1 AND provider_version = ?2");
  if (!statement) return std::unexpected(statement.error());
  if (auto b = statement->bind_blob(1, BytesView(public_key)); !b) return std::unexpected(b.error());
  if (auto b = statement->bind(2, std::int64_t{kFormatVersion}); !b) return std::unexpected(b.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<SignatureKeyPair>{};
  auto blob = statement->column_blob(0);
  // A failing column read yields "no pair" rather than an error, the same as a row that does not
  // decode.
  if (!blob) return std::optional<SignatureKeyPair>{};
  std::string text(blob->begin(), blob->end());
  OPENSSL_cleanse(blob->data(), blob->size());
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  db::wipe(text);
  SignatureKeyPair::Key private_key{};
  SignatureKeyPair::Key stored_public{};
  // Comparing with the requested key rejects a row whose JSON names a different public key than
  // its column does.
  bool ok = value.is_object() && value.contains("private") && value["private"].is_string() &&
            value.contains("public") && value["public"].is_string() &&
            unhex(value["private"].get_ref<const std::string&>(), private_key) &&
            unhex(value["public"].get_ref<const std::string&>(), stored_public) &&
            std::equal(stored_public.begin(), stored_public.end(), public_key.begin(), public_key.end());
  // The parsed private hex is wiped in place whenever it exists, even when decoding failed.
  if (value.is_object() && value.contains("private") && value["private"].is_string()) {
    auto& secret = value["private"].get_ref<std::string&>();
    db::wipe(secret);
  }
  std::optional<SignatureKeyPair> pair;
  if (ok) pair.emplace(private_key, stored_public);
  OPENSSL_cleanse(private_key.data(), private_key.size());
  return pair;
}

}  // namespace vesket::core
