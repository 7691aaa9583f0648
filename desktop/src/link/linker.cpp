#include "desktop/linker.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "mls/codec/reader.h"
#include "mls/crypto/hpke.h"
#include "platform/system_random.h"

namespace vesket::desktop {
namespace {

// The HPKE info string: the phone must seal with the same bytes, or open fails.
constexpr std::string_view kHpkeInfo = "vesket/link/v1";

// Only called with counts 16, 12, 8 and 7, so neither shift reaches 32.
std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b; d ^= a; d = rotl(d, 16);
  c += d; b ^= c; b = rotl(b, 12);
  a += b; d ^= a; d = rotl(d, 8);
  c += d; b ^= c; b = rotl(b, 7);
}

// The writes go through a volatile pointer, so the compiler cannot drop them as dead stores before
// the memory is released.
void wipe(void* p, std::size_t n) {
  volatile auto* bytes = static_cast<volatile std::uint8_t*>(p);
  while (n--) *bytes++ = 0;
}

CommandError rejected(std::string reason) { return CommandError(CommandError::LinkRejected{std::move(reason)}); }

}  // namespace

ChaChaRng::ChaChaRng(const std::array<std::uint8_t, 32>& seed) {
  for (std::size_t i = 0; i < 8; ++i) {
    // Seed bytes are read little-endian into the eight key words: bytes 01 02 03 04 give
    // 0x04030201.
    key_[i] = std::uint32_t{seed[4 * i]} | std::uint32_t{seed[4 * i + 1]} << 8 | std::uint32_t{seed[4 * i + 2]} << 16 |
              std::uint32_t{seed[4 * i + 3]} << 24;
  }
}

ChaChaRng::~ChaChaRng() {
  wipe(key_.data(), sizeof(key_));
  wipe(block_.data(), block_.size());
}

void ChaChaRng::refill() {
  // RFC 8439 §2.3 block function with a zero nonce and a 64-bit block counter.
  std::array<std::uint32_t, 16> state{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                                      key_[0], key_[1], key_[2], key_[3], key_[4], key_[5], key_[6], key_[7],
                                      static_cast<std::uint32_t>(counter_), static_cast<std::uint32_t>(counter_ >> 32),
                                      0, 0};
  std::array<std::uint32_t, 16> x = state;
  // Ten iterations of four column and four diagonal quarter rounds make up the 20 ChaCha rounds.
  for (int i = 0; i < 10; ++i) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < 16; ++i) {
    // The input state is added back to the mixed words, and each sum is stored little-endian in
    // the output block.
    std::uint32_t v = x[i] + state[i];
    block_[4 * i] = static_cast<std::uint8_t>(v);
    block_[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    block_[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
    block_[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
  }
  // The counter moves on so the next block differs, and used_ = 0 marks all 64 bytes as unread.
  ++counter_;
  used_ = 0;
}

void ChaChaRng::fill(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // A new block is made only once every byte of the current one has been handed out.
    if (used_ == block_.size()) refill();
    std::size_t n = std::min(size, block_.size() - used_);
    std::memcpy(out, block_.data() + used_, n);
    // Bytes handed out are zeroed at once, so the buffer never keeps output that a caller already
    // holds.
    wipe(block_.data() + used_, n);
    used_ += n;
    out += n;
    size -= n;
  }
}

PendingLink::PendingLink(PendingLink&& other) noexcept
    : private_key(other.private_key),
      public_key(std::move(other.public_key)),
      secret(std::move(other.secret)),
      created(other.created) {
  // The private key is an array that is copied rather than moved, so the source is zeroed to leave
  // a single copy.
  wipe(other.private_key.data(), other.private_key.size());
}

PendingLink& PendingLink::operator=(PendingLink&& other) noexcept {
  if (this != &other) {
    private_key = other.private_key;
    wipe(other.private_key.data(), other.private_key.size());
    public_key = std::move(other.public_key);
    secret = std::move(other.secret);
    created = other.created;
  }
  return *this;
}

PendingLink::~PendingLink() { wipe(private_key.data(), private_key.size()); }

bool is_valid_link_id(std::string_view link_id) {
  // The id is 8 to 64 characters of the base64url alphabet, which can sit in the URL query without
  // escaping.
  if (link_id.size() < 8 || link_id.size() > 64) return false;
  for (char c : link_id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::unique_ptr<Linker>, std::string> Linker::create(Clock clock) {
  std::array<std::uint8_t, 32> seed{};
  if (auto filled = system_random(seed); !filled) {
    return std::unexpected(std::string("the operating system's random source failed: ") + filled.error());
  }
  auto linker = std::make_unique<Linker>(seed, std::move(clock));
  // After this, the seed lives on only inside the generator's key words.
  wipe(seed.data(), seed.size());
  return linker;
}

Linker::Linker(const std::array<std::uint8_t, 32>& seed, Clock clock) : rng_(seed), clock_(std::move(clock)) {
  // A null clock falls back to the steady clock, so expiry does not follow wall-clock changes.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// A link exactly kTtl old still counts as live.
bool Linker::live(const PendingLink& link) const { return clock_() - link.created <= kTtl; }

std::expected<Bytes, CommandError> Linker::begin() {
  std::array<std::uint8_t, 32> ikm{};
  PendingLink link;
  link.secret.resize(16);
  {
    std::unique_lock lock(rng_mutex_);
    rng_.fill(ikm.data(), ikm.size());
  }
  {
    std::unique_lock lock(rng_mutex_);
    rng_.fill(link.secret.data(), link.secret.size());
  }
  // The HPKE pair is derived from 32 random bytes, and that input is zeroed whether or not
  // derivation succeeds.
  auto pair = mls::crypto::hpke::derive_key_pair(ikm);
  wipe(ikm.data(), ikm.size());
  if (!pair) return std::unexpected(CommandError::invalid("key generation: " + pair.error().message()));
  std::memcpy(link.private_key.data(), pair->private_key.data(), link.private_key.size());
  link.public_key = pair->public_key;
  link.created = clock_();
  // The public key is copied out before the link is moved into pending_.
  Bytes public_key = link.public_key;
  std::lock_guard lock(pending_mutex_);
  // Any earlier pending link is replaced, so only the newest key pair can complete.
  pending_ = std::move(link);
  return public_key;
}

std::expected<std::string, CommandError> Linker::code_url(std::string_view link_id) {
  if (!is_valid_link_id(link_id)) return std::unexpected(CommandError::invalid("a link id is 8 to 64 URL-safe characters"));
  std::lock_guard lock(pending_mutex_);
  // code_url reads the pending link without taking it, so the URL can be built again until
  // complete or cancel.
  if (!pending_ || !live(*pending_)) return std::unexpected(CommandError(CommandError::LinkExpired{}));
  std::string url = "vesket://link?v=1&id=";
  url.append(link_id);
  url += "&k=" + encode_base64url(pending_->public_key);
  url += "&s=" + encode_base64url(pending_->secret);
  return url;
}

std::expected<CompletedLink, CommandError> Linker::complete(std::string_view link_id, std::string_view user_id,
                                                            const Bytes& sealed) {
  std::optional<PendingLink> link;
  {
    std::lock_guard lock(pending_mutex_);
    // The swap empties pending_ before any check, so a link gets one completion attempt: after any
    // failure below nothing is pending, and begin must run again.
    link.swap(pending_);
  }
  if (!link || !live(*link)) return std::unexpected(CommandError(CommandError::LinkExpired{}));

  // The sealed approval: the encapsulated key and the ciphertext, each a variable-length vector, and
  // nothing after them.
  mls::codec::Reader reader(sealed);
  auto enc = reader.read_vector();
  // ct is read only when enc succeeded; otherwise it carries enc's error.
  auto ct = enc ? reader.read_vector() : decltype(enc)(std::unexpected(enc.error()));
  if (!enc || !ct || !reader.finish()) return std::unexpected(rejected("not a sealed approval"));
  auto enc_bytes = enc->read_bytes(enc->remaining());
  auto ct_bytes = ct->read_bytes(ct->remaining());
  if (!enc_bytes || !ct_bytes) return std::unexpected(rejected("not a sealed approval"));

  // The additional data is the link id's bytes followed by the 16-byte secret, so a ciphertext
  // opens only for this id and this link's secret.
  Bytes aad(link_id.begin(), link_id.end());
  aad.insert(aad.end(), link->secret.begin(), link->secret.end());
  const auto* info = reinterpret_cast<const std::uint8_t*>(kHpkeInfo.data());
  auto plain = mls::crypto::hpke::open(*enc_bytes, link->private_key, mls::BytesView(info, kHpkeInfo.size()), aad,
                                       *ct_bytes);
  if (!plain) return std::unexpected(rejected("sealed to another key or link"));

  // The Approval JSON: all four members required, other members ignored, only whitespace after it.
  auto approval = nlohmann::json::parse(plain->begin(), plain->end(), nullptr, false);
  if (approval.is_discarded() || !approval.is_object()) return std::unexpected(rejected("unreadable approval"));
  auto v = approval.find("v");
  auto a_user = approval.find("userId");
  auto a_link = approval.find("linkId");
  auto a_key = approval.find("transferKey");
  // v must be a non-negative integer, so a negative or fractional v is unreadable rather than a
  // wrong version.
  if (v == approval.end() || a_user == approval.end() || a_link == approval.end() || a_key == approval.end() ||
      !(v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) || !a_user->is_string() ||
      !a_link->is_string() || !a_key->is_string()) {
    return std::unexpected(rejected("unreadable approval"));
  }
  std::uint64_t version = v->get<std::uint64_t>();
  // v = 300 is refused here as unreadable, while v = 2 passes and is refused below as "version 2".
  if (version > 255) return std::unexpected(rejected("unreadable approval"));
  auto transfer_key = decode_base64url(a_key->get<std::string>());
  if (!transfer_key) return std::unexpected(rejected("unreadable approval"));

  if (version != 1) return std::unexpected(rejected("version " + std::to_string(version)));
  if (a_link->get<std::string>() != link_id) return std::unexpected(rejected("approval is for another link"));
  if (a_user->get<std::string>() != user_id) {
    return std::unexpected(rejected("the server's account is not the one the phone approved"));
  }
  // Only a 32-byte transfer key completes the link.
  if (transfer_key->size() != 32) return std::unexpected(rejected("the transfer key has the wrong length"));
  return CompletedLink{a_user->get<std::string>(), std::move(*transfer_key)};
}

void Linker::cancel() {
  // Declared before the lock, the taken link is destroyed, and its private key zeroed, after the
  // mutex is released.
  std::optional<PendingLink> link;
  std::lock_guard lock(pending_mutex_);
  link.swap(pending_);
}

}  // namespace vesket::desktop
