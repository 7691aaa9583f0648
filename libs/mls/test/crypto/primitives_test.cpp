#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"
#include "mls/crypto/aead.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/hash.h"
#include "mls/crypto/random.h"
#include "mls/crypto/x25519.h"

namespace mls::crypto {
namespace {

using test::from_hex;
using test::to_hex;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Hash, KnownAnswers) {
  EXPECT_EQ(to_hex(*sha256(text("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(*sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(*hmac_sha256(text("Jefe"), text("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// RFC 5869 test cases 1 and 3 (SHA-256); case 3 has an empty salt and an empty info.
TEST(Hkdf, Rfc5869Vectors) {
  struct Row {
    const char* name;
    const char* ikm;
    const char* salt;
    const char* info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  const Row rows[] = {
      {"case1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto prk = hkdf_extract(from_hex(r.salt), from_hex(r.ikm));
    ASSERT_TRUE(prk.has_value()) << prk.error().message();
    EXPECT_EQ(to_hex(prk->view()), r.prk);
    auto okm = hkdf_expand(*prk, from_hex(r.info), r.length);
    ASSERT_TRUE(okm.has_value()) << okm.error().message();
    EXPECT_EQ(to_hex(okm->view()), r.okm);
  }
}

TEST(Hkdf, EmptyInputsAndLimits) {
  // Extract with empty IKM is HMAC(salt, ""), which the key schedule relies on for empty PSKs.
  const Bytes salt = from_hex("0102030405");
  auto prk = hkdf_extract(salt, {});
  ASSERT_TRUE(prk.has_value()) << prk.error().message();
  EXPECT_EQ(prk->copy_bytes(), *hmac_sha256(salt, {}));
  EXPECT_EQ(hkdf_expand(*prk, {}, 0)->size(), 0U);
  EXPECT_EQ(hkdf_expand(*prk, {}, 255 * 32)->size(), 255U * 32U);
  EXPECT_FALSE(hkdf_expand(*prk, {}, 255 * 32 + 1).has_value());
}

TEST(Aead, RoundTripAndTampering) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  const Bytes nonce = from_hex("101112131415161718191a1b");
  const Bytes aad = text("header");
  const Bytes pt = text("attack at dawn");
  auto ct = aead_seal(key, nonce, aad, pt);
  ASSERT_TRUE(ct.has_value()) << ct.error().message();
  ASSERT_EQ(ct->size(), pt.size() + 16);
  EXPECT_EQ(*aead_open(key, nonce, aad, *ct), pt);
  EXPECT_EQ(aead_open(key, nonce, {}, *aead_seal(key, nonce, {}, {}))->size(), 0U);

  struct Row {
    const char* name;
    Bytes key, nonce, aad, ct;
  };
  Bytes flipped_body = *ct;
  flipped_body[0] ^= 1;
  Bytes flipped_tag = *ct;
  flipped_tag.back() ^= 0x80;
  Bytes other_key = key;
  other_key[15] ^= 1;
  Bytes other_nonce = nonce;
  other_nonce[0] ^= 1;
  const Row rows[] = {
      {"body", key, nonce, aad, flipped_body},
      {"tag", key, nonce, aad, flipped_tag},
      {"aad", key, nonce, text("headex"), *ct},
      {"key", other_key, nonce, aad, *ct},
      {"nonce", key, other_nonce, aad, *ct},
      {"short", key, nonce, aad, Bytes(ct->begin(), ct->begin() + 15)},
      {"keysize", Bytes(15, 0), nonce, aad, *ct},
  };
  for (const Row& r : rows) {
    auto out = aead_open(r.key, r.nonce, r.aad, r.ct);
    ASSERT_FALSE(out.has_value()) << r.name;
    EXPECT_EQ(out.error().code, Errc::CryptoError) << r.name;
  }
}

// RFC 7748 §6.1.
TEST(X25519, Rfc7748AndSmallOrderRefusal) {
  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(to_hex(*x25519_public_key(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const Bytes bob_pub = *x25519_public_key(bob);
  EXPECT_EQ(to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(to_hex(x25519(alice, bob_pub)->view()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Small-order points give the all-zero output, which must be refused.
  for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000"}) {
    auto out = x25519(alice, from_hex(point));
    ASSERT_FALSE(out.has_value()) << point;
    EXPECT_EQ(out.error().code, Errc::CryptoError);
  }
  EXPECT_FALSE(x25519(alice, Bytes(31, 9)).has_value());
  EXPECT_FALSE(x25519_public_key(Bytes(33, 1)).has_value());
}

// RFC 8032 §7.1 test 1 (empty message) plus the checks a verifier must make.
TEST(Ed25519, Rfc8032AndRefusals) {
  auto key = SigningKey::from_seed(
      from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(to_hex(key->public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes sig = *key->sign({});
  EXPECT_EQ(to_hex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
            "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(key->public_key(), {}, sig).has_value());

  const Bytes msg = text("message");
  const Bytes good = *key->sign(msg);
  Bytes bad_sig = good;
  bad_sig[10] ^= 4;
  OsRandom rng;
  const Bytes other_pub = SigningKey::generate(rng)->public_key();
  struct Row {
    const char* name;
    Bytes pub, msg, sig;
  };
  const Row rows[] = {{"sig", key->public_key(), msg, bad_sig},
                      {"msg", key->public_key(), text("massage"), good},
                      {"key", other_pub, msg, good},
                      {"short", key->public_key(), msg, Bytes(good.begin(), good.end() - 1)},
                      {"keysize", Bytes(31, 1), msg, good}};
  for (const Row& r : rows) {
    auto out = ed25519_verify(r.pub, r.msg, r.sig);
    ASSERT_FALSE(out.has_value()) << r.name;
    EXPECT_EQ(out.error().code, Errc::InvalidSignature) << r.name;
  }
}

TEST(Secret, CopiesMovesAndCompares) {
  Secret a(from_hex("0102"));
  Secret b = a;
  EXPECT_TRUE(a == b);
  Secret c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved secret holds nothing
  EXPECT_TRUE(c == a);
  c = Secret(from_hex("0103"));
  EXPECT_FALSE(c == a);
  EXPECT_FALSE(Secret(from_hex("01")) == a);
}

}  // namespace
}  // namespace mls::crypto
