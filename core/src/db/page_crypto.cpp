#include "db/page_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

// SQLCipher's crypto provider interface (the layout of its `sqlcipher_provider`, in the version that
// core/sqlcipher.cmake pins) and the functions that register one.
extern "C" {
struct vesket_sqlcipher_provider {
  int (*activate)(void* ctx);
  int (*deactivate)(void* ctx);
  const char* (*get_provider_name)(void* ctx);
  int (*add_random)(void* ctx, void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, int algorithm, unsigned char* hmac_key, int key_sz, unsigned char* in, int in_sz,
              unsigned char* in2, int in2_sz, unsigned char* out);
  int (*kdf)(void* ctx, int algorithm, const unsigned char* pass, int pass_sz, unsigned char* salt, int salt_sz,
             int workfactor, int key_sz, unsigned char* key);
  int (*cipher)(void* ctx, int mode, unsigned char* key, int key_sz, unsigned char* iv, unsigned char* in, int in_sz,
                unsigned char* out);
  const char* (*get_cipher)(void* ctx);
  int (*get_key_sz)(void* ctx);
  int (*get_iv_sz)(void* ctx);
  int (*get_block_sz)(void* ctx);
  int (*get_hmac_sz)(void* ctx, int algorithm);
  int (*ctx_init)(void** ctx);
  int (*ctx_free)(void** ctx);
  int (*fips_status)(void* ctx);
  const char* (*get_provider_version)(void* ctx);
};
int sqlcipher_openssl_setup(vesket_sqlcipher_provider* p);
int sqlcipher_register_provider(vesket_sqlcipher_provider* p);
vesket_sqlcipher_provider* sqlcipher_get_provider(void);
void* sqlcipher_malloc(sqlite3_uint64 size);
}

namespace vesket::core::db {

namespace {

// SQLCipher's numbering of its HMAC digests and cipher directions.
constexpr int kHmacSha1 = 0;
constexpr int kHmacSha512 = 2;
constexpr int kEncrypt = 1;

// Fetched once: OpenSSL 3 looks an algorithm up by name (under a lock) whenever it is given one of the
// old EVP_aes_256_cbc()/EVP_sha512() handles or a digest name, which SQLCipher's provider does for
// every page it encrypts, decrypts or authenticates.
struct Algorithms {
  EVP_CIPHER* aes_256_cbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  std::array<EVP_MD*, 3> digests{EVP_MD_fetch(nullptr, "SHA1", nullptr), EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                 EVP_MD_fetch(nullptr, "SHA512", nullptr)};
};

const Algorithms& algorithms() {
  static const Algorithms* fetched = new Algorithms();  // kept for the life of the process
  return *fetched;
}

// Per thread, reused: contexts only, reset after every use, so no key schedule outlives its page.
struct Contexts {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  Contexts() = default;
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;
  ~Contexts() {
    EVP_CIPHER_CTX_free(cipher);
    EVP_MD_CTX_free(digest);
  }
};

Contexts& contexts() {
  thread_local Contexts held;
  return held;
}

// HMAC (RFC 2104) over `in` and then `in2`, the same bytes SQLCipher's own provider computes.
int page_hmac(void*, int algorithm, unsigned char* key, int key_sz, unsigned char* in, int in_sz, unsigned char* in2,
              int in2_sz, unsigned char* out) {
  if (in == nullptr || algorithm < kHmacSha1 || algorithm > kHmacSha512 || key_sz < 0) return SQLITE_ERROR;
  const EVP_MD* md = algorithms().digests[static_cast<std::size_t>(algorithm)];
  EVP_MD_CTX* ctx = contexts().digest;
  if (md == nullptr || ctx == nullptr) return SQLITE_ERROR;
  const int block = EVP_MD_get_block_size(md);
  std::array<unsigned char, 128> pad{};  // the key padded to the block size, then xored
  std::array<unsigned char, EVP_MAX_MD_SIZE> inner{};
  unsigned int inner_sz = 0;
  bool ok = block > 0 && static_cast<std::size_t>(block) <= pad.size();
  if (ok && key_sz > block) {
    unsigned int hashed = 0;
    ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, key, static_cast<std::size_t>(key_sz)) == 1 &&
         EVP_DigestFinal_ex(ctx, pad.data(), &hashed) == 1;
  } else if (ok) {
    std::memcpy(pad.data(), key, static_cast<std::size_t>(key_sz));
  }
  if (ok) {
    for (int i = 0; i < block; ++i) pad[static_cast<std::size_t>(i)] ^= 0x36;
    ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, pad.data(), static_cast<std::size_t>(block)) == 1 &&
         EVP_DigestUpdate(ctx, in, static_cast<std::size_t>(in_sz)) == 1 &&
         (in2 == nullptr || EVP_DigestUpdate(ctx, in2, static_cast<std::size_t>(in2_sz)) == 1) &&
         EVP_DigestFinal_ex(ctx, inner.data(), &inner_sz) == 1;
  }
  if (ok) {
    for (int i = 0; i < block; ++i) pad[static_cast<std::size_t>(i)] ^= 0x36 ^ 0x5c;
    unsigned int out_sz = 0;
    ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, pad.data(), static_cast<std::size_t>(block)) == 1 &&
         EVP_DigestUpdate(ctx, inner.data(), inner_sz) == 1 && EVP_DigestFinal_ex(ctx, out, &out_sz) == 1;
  }
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  EVP_MD_CTX_reset(ctx);
  return ok ? SQLITE_OK : SQLITE_ERROR;
}

// AES-256-CBC without padding, as SQLCipher's own provider.
int page_cipher(void*, int mode, unsigned char* key, int, unsigned char* iv, unsigned char* in, int in_sz,
                unsigned char* out) {
  const EVP_CIPHER* cipher = algorithms().aes_256_cbc;
  EVP_CIPHER_CTX* ctx = contexts().cipher;
  if (cipher == nullptr || ctx == nullptr) return SQLITE_ERROR;
  int written = 0;
  int last = 0;
  const bool ok = EVP_CipherInit_ex2(ctx, cipher, key, iv, mode == kEncrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &written, in, in_sz) == 1 &&
                  EVP_CipherFinal_ex(ctx, out + written, &last) == 1 && written + last == in_sz;
  EVP_CIPHER_CTX_reset(ctx);
  return ok ? SQLITE_OK : SQLITE_ERROR;
}

// Random bytes for the page codec (each page written takes 80: its IV and the reserved bytes after
// it). RAND_bytes costs several microseconds a call however few bytes it gives (a process-wide lock
// in SQLCipher's provider, the DRBG's fork check and its own locking), once per page: the bytes are
// drawn from it in blocks per thread instead, and each is wiped from the block as it is handed out.
// A forked child starts a new block, so it never hands out the bytes its parent will.
std::atomic<std::uint64_t> fork_generation{0};

struct RandomBlock {
  std::array<unsigned char, 4096> bytes{};
  std::size_t used = bytes.size();
  std::uint64_t generation = 0;
  RandomBlock() = default;
  RandomBlock(const RandomBlock&) = delete;
  RandomBlock& operator=(const RandomBlock&) = delete;
  ~RandomBlock() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

int random_bytes(unsigned char* out, std::size_t length) {
  thread_local RandomBlock block;
  if (length > block.bytes.size() / 4) return RAND_bytes(out, static_cast<int>(length)) == 1 ? SQLITE_OK : SQLITE_ERROR;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (block.generation != generation || block.bytes.size() - block.used < length) {
    OPENSSL_cleanse(block.bytes.data(), block.bytes.size());
    block.used = block.bytes.size();
    if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1) return SQLITE_ERROR;
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes.data() + block.used, length);
  OPENSSL_cleanse(block.bytes.data() + block.used, length);
  block.used += length;
  return SQLITE_OK;
}

int page_random(void*, void* buffer, int length) {
  if (buffer == nullptr || length < 0) return SQLITE_ERROR;
  return random_bytes(static_cast<unsigned char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

int page_codec_random(unsigned char* out, std::size_t length) { return random_bytes(out, length); }

bool page_hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                      std::span<const std::uint8_t> in2, std::span<std::uint8_t, 64> out) {
  // The provider's signature takes writable buffers; it only reads them.
  return page_hmac(nullptr, kHmacSha512, const_cast<unsigned char*>(key.data()), static_cast<int>(key.size()),
                   const_cast<unsigned char*>(in.data()), static_cast<int>(in.size()),
                   const_cast<unsigned char*>(in2.data()), static_cast<int>(in2.size()), out.data()) == SQLITE_OK;
}

void use_fetched_page_crypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Algorithms& fetched = algorithms();
    if (fetched.aes_256_cbc == nullptr || fetched.digests[0] == nullptr || fetched.digests[1] == nullptr ||
        fetched.digests[2] == nullptr) {
      return;  // SQLCipher's own provider stays
    }
    // SQLCipher drops its provider (and the mutexes that guard it) when its last keyed connection
    // closes, and makes its own again at the next: one keyed in-memory connection, never closed and
    // never written, keeps it active for the life of the process, so the provider registered below
    // stays. Its key guards nothing; it is random all the same.
    sqlite3* anchor = nullptr;
    if (sqlite3_open_v2(":memory:", &anchor, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(anchor);
      return;
    }
    std::array<unsigned char, 32> key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
        sqlite3_key(anchor, key.data(), static_cast<int>(key.size())) != SQLITE_OK ||
        sqlite3_exec(anchor, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlcipher_get_provider() == nullptr) {
      OPENSSL_cleanse(key.data(), key.size());
      sqlite3_close_v2(anchor);
      return;
    }
    OPENSSL_cleanse(key.data(), key.size());
    auto* provider = static_cast<vesket_sqlcipher_provider*>(sqlcipher_malloc(sizeof(vesket_sqlcipher_provider)));
    if (provider == nullptr) return;
    sqlcipher_openssl_setup(provider);
    provider->hmac = page_hmac;
    provider->cipher = page_cipher;
    pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    provider->random = page_random;
    sqlcipher_register_provider(provider);
  });
}

}  // namespace vesket::core::db
