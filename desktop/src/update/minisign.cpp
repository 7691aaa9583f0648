/*
 * Reads minisign public keys and signatures from their text form and checks a package against them
 * with Ed25519 from OpenSSL. The parsers split the text into lines, decode the base64 lines with
 * the strict decoder here, and cut the bytes into tag, key id and key or signature. verify needs
 * matching key ids and a signature over the package's bytes, or over their BLAKE2b-512 digest for
 * the prehashed form. It also needs a second signature over the first signature followed by the
 * trusted comment.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace vesket::desktop::update {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Deleters that let unique_ptr free the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// '=' is not in the alphabet, so outside the padding slots it answers -1 and is refused.
int base64_value(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Splits into lines, dropping one trailing "\r" per line and a final empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no separate digest, hence the null digest here and the one-shot EVP_DigestVerify
  // over the whole message.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  // Only whole 4-character groups are accepted, and an empty string is refused too.
  if (text.empty() || text.size() % 4 != 0) return std::unexpected("invalid base64 length " + std::to_string(text.size()));
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const bool pad = last && j >= 4 - padding;
      // '=' is taken only in the last group's padding slots. Anything else in those slots is
      // refused, and so is '=' anywhere earlier.
      int v = pad ? (text[i + j] == '=' ? 0 : -1) : base64_value(text[i + j]);
      if (v < 0) return std::unexpected("invalid base64 character at offset " + std::to_string(i + j));
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    const std::size_t take = last ? 3 - padding : 3;
    // Bits below the last encoded byte must be zero (a canonical encoding).
    if (last && padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0) {
      return std::unexpected(std::string("invalid base64: non-zero trailing bits"));
    }
    for (std::size_t k = 0; k < take; ++k) out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? bytes[i + k] : 0u);
    // A group of n bytes yields n + 1 characters, then '=' up to four; the single byte 0x41 gives
    // "QQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::expected<std::array<std::uint8_t, 64>, std::string> blake2b512(std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size()) {
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  }
  return digest;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // Blank lines are dropped anywhere, and only a first line starting with the untrusted comment is
  // skipped, so the key must be the single remaining line.
  std::erase_if(lines, [](std::string_view l) { return l.empty(); });
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  const std::string bad = "the update public key is not a minisign public key";
  if (lines.size() != 1) return std::unexpected(bad);
  auto raw = decode_base64(lines.front());
  // 42 bytes: the two-byte tag "Ed", an 8-byte key id and the 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(bad);
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const std::string bad = "the package signature is not a minisign signature";
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(bad);
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes: a two-byte tag, an 8-byte key id and the 64-byte signature. The tag's second byte
  // tells whether the package was hashed first.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') return std::unexpected(bad);
  Signature signature;
  if ((*raw)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*raw)[1] == 'd') {
    signature.prehashed = false;
  } else {
    return std::unexpected(std::string("the package signature uses an unsupported algorithm"));
  }
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(bad);
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::span<const std::uint8_t> message) {
  // Checked first, so a package signed by another key reports that rather than a failed signature.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the package was signed with another key than the update public key"));
  }
  bool good = false;
  if (signature.prehashed) {
    auto digest = blake2b512(message);
    if (!digest) return std::unexpected(digest.error());
    good = ed25519_verify(key.key, *digest, signature.signature);
  } else {
    good = ed25519_verify(key.key, message, signature.signature);
  }
  if (!good) return std::unexpected(std::string("the package signature does not verify"));
  // The global signature covers the 64 signature bytes followed by the trusted comment, so the
  // comment returned is bound to this very signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, global, signature.global_signature)) {
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  }
  return signature.trusted_comment;
}

}  // namespace vesket::desktop::update
