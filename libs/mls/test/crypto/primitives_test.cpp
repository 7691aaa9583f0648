/*
 * Known-answer and refusal tests for the primitives under the labeled helpers: SHA-256 and HMAC,
 * HKDF extract and expand, AEAD seal and open, X25519, Ed25519 and the Secret type. Known answers
 * are published test cases written inline as hex and compared through to_hex. Each refusal test
 * builds a table of rows from one known good value, with each row changing a single input, and
 * requires the matching error code. The tests share no state beyond the text helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"
#include "crypto/aead.h"
#include "mls/crypto/ed25519.h"
#include "crypto/hash.h"
#include "mls/crypto/random.h"
#include "crypto/x25519.h"

namespace mls::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// Bytes of the string's characters with no terminator, so text("abc") is three bytes.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Hash, KnownAnswers) {
  EXPECT_EQ(to_hex(*sha256(text("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Digest of empty input; {} must be accepted as an empty view.
  EXPECT_EQ(to_hex(*sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(*hmac_sha256(text("Jefe"), text("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// RFC 5869 test cases 1 and 3 (SHA-256); case 3 has an empty salt and an empty info.
TEST(Hkdf, Rfc5869Vectors) {
  // Rows keep hex strings, and an empty string decodes to zero bytes, which is how case3 passes
  // its empty salt and info.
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
    // Salt comes first and input key material second.
    auto prk = hkdf_extract(from_hex(r.salt), from_hex(r.ikm));
    ASSERT_TRUE(prk.has_value()) << prk.error().message();
    EXPECT_EQ(to_hex(prk->view()), r.prk);
    // Expand takes the Secret returned by extract, so both steps run in sequence and each output
    // is compared.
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
  // A zero-length request succeeds and yields an empty result.
  EXPECT_EQ(hkdf_expand(*prk, {}, 0)->size(), 0U);
  // Expand is limited to 255 blocks of 32 bytes: 255 * 32 = 8160 bytes succeeds and 8161 is
  // refused.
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
  // The sealed output is the plaintext plus a 16-byte tag, so the 14 bytes of "attack at dawn"
  // give 30.
  ASSERT_EQ(ct->size(), pt.size() + 16);
  EXPECT_EQ(*aead_open(key, nonce, aad, *ct), pt);
  // An empty plaintext with an empty aad still seals and opens back to zero bytes.
  EXPECT_EQ(aead_open(key, nonce, {}, *aead_seal(key, nonce, {}, {}))->size(), 0U);

  struct Row {
    const char* name;
    Bytes key, nonce, aad, ct;
  };
  Bytes flipped_body = *ct;
  flipped_body[0] ^= 1;
  Bytes flipped_tag = *ct;
  // XOR with 0x80 flips the top bit of the last byte.
  flipped_tag.back() ^= 0x80;
  Bytes other_key = key;
  other_key[15] ^= 1;
  Bytes other_nonce = nonce;
  other_nonce[0] ^= 1;
  // Each row changes one input of the good seal; "short" keeps 15 bytes, fewer than the 16-byte
  // tag, and "keysize" passes a 15-byte key.
  const Row rows[] = {
      {"body", key, nonce, aad, flipped_body},
      {"tag", key, nonce, aad, flipped_tag},
      {"aad", key, nonce, text("headex"), *ct},
      {"key", other_key, nonce, aad, *ct},
      {"nonce", key, other_nonce, aad, *ct},
      {"short", key, nonce, aad, Bytes(ct->begin(), ct->begin() + 15)},
      {"keysize", Bytes(15, 0), nonce, aad, *ct},
  };
  // Every row must fail with CryptoError, whether the cause is a failed check or a malformed size.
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
  // Bob's public key is reused as the peer point for the shared secret computed with Alice's
  // private key.
  const Bytes bob_pub = *x25519_public_key(bob);
  EXPECT_EQ(to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(to_hex(x25519(alice, bob_pub)->view()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Small-order points give the all-zero output, which must be refused.
  for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000"}) {
    // Alice's valid scalar is paired with each listed point, so the refusal comes from the point
    // alone.
    auto out = x25519(alice, from_hex(point));
    ASSERT_FALSE(out.has_value()) << point;
    EXPECT_EQ(out.error().code, Errc::CryptoError);
  }
  // A 31-byte point and a 33-byte scalar are refused on size.
  EXPECT_FALSE(x25519(alice, Bytes(31, 9)).has_value());
  EXPECT_FALSE(x25519_public_key(Bytes(33, 1)).has_value());
}

// RFC 8032 §7.1: the five Ed25519 vectors (key from seed, deterministic signature, verification).
TEST(Ed25519, Rfc8032Vectors) {
  struct Vector {
    const char* name;
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
       "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
       "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290"
       "ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
         "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
         "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
         "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
         "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
         "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
         "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
         "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
         "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
         "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
         "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
         "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
         "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
         "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
         "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
         "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
         "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
         "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
         "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
         "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
         "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
         "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
         "c60c905c15fc910840b94c00a0b9d0",
       "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f45"
       "28ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a8"
       "36ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ec"
       "fdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  // Ed25519 signing is deterministic, so a fresh signature must equal the published one byte for
  // byte.
  for (const Vector& v : vectors) {
    auto key = SigningKey::from_seed(from_hex(v.seed));
    ASSERT_TRUE(key.has_value()) << v.name << ": " << key.error().message();
    EXPECT_EQ(to_hex(key->public_key()), v.public_key) << v.name;
    const Bytes message = from_hex(v.message);
    auto signature = key->sign(message);
    ASSERT_TRUE(signature.has_value()) << v.name;
    EXPECT_EQ(to_hex(*signature), v.signature) << v.name;
    // Verification uses the published key and signature directly, not the key object derived from
    // the seed.
    EXPECT_TRUE(ed25519_verify(from_hex(v.public_key), message, from_hex(v.signature)).has_value()) << v.name;
  }
}

// What a verifier must refuse: any changed byte, another key, malformed sizes, and the same signature
// with S + L in place of S (RFC 8032 §5.1.7 requires S < L, or signatures would be malleable).
TEST(Ed25519, Refusals) {
  // Seed of the first vector above, reused so the key is known to be good.
  auto key = SigningKey::from_seed(from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key.has_value());
  const Bytes msg = text("message");
  const Bytes good = *key->sign(msg);
  ASSERT_TRUE(ed25519_verify(key->public_key(), msg, good).has_value());
  Bytes bad_sig = good;
  // Flips one bit in byte 10, which lies outside the S half the next change touches.
  bad_sig[10] ^= 4;
  // The group order L, little-endian, added to S (bytes 32..63) with carry.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  Bytes malleable = good;
  // Adds byte by byte with carry. Each sum is at most 255 + 255 + 1 = 511, so the low 8 bits are
  // stored and sum >> 8 is a carry of 0 or 1; for example, 0xf0 + 0x20 stores 0x10 and carries 1.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = malleable[32 + i] + order[i] + carry;
    malleable[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // No carry out of the top byte means S + L still fits in 32 bytes, so that row tests the S < L
  // rule and not a truncated value.
  ASSERT_EQ(carry, 0u);
  OsRandom rng;
  // A random key pair supplies a valid public key that did not make the signature.
  const Bytes other_pub = SigningKey::generate(rng)->public_key();
  struct Row {
    const char* name;
    Bytes pub, msg, sig;
  };
  // Rows: a flipped signature byte, S + L, a changed message, another key, a 63-byte signature and
  // a 31-byte key.
  const Row rows[] = {{"sig", key->public_key(), msg, bad_sig},
                      {"S + L", key->public_key(), msg, malleable},
                      {"msg", key->public_key(), text("massage"), good},
                      {"key", other_pub, msg, good},
                      {"short", key->public_key(), msg, Bytes(good.begin(), good.end() - 1)},
                      {"keysize", Bytes(31, 1), msg, good}};
  for (const Row& r : rows) {
    auto out = ed25519_verify(r.pub, r.msg, r.sig);
    ASSERT_FALSE(out.has_value()) << r.name;
    // Ed25519 refusals report InvalidSignature, where the AEAD and X25519 refusals above report
    // CryptoError.
    EXPECT_EQ(out.error().code, Errc::InvalidSignature) << r.name;
  }
}

// Secret equality compares contents: a copy is equal, a move empties its source, assignment
// replaces the value, and a one-byte secret differs from a two-byte one that starts with the same
// byte.
TEST(Secret, CopiesMovesAndCompares) {
  Secret a(from_hex("0102"));
  Secret b = a;
  EXPECT_TRUE(a == b);
  Secret c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved secret holds nothing
  EXPECT_TRUE(c == a);
  // Assigning a new value must replace the old one, so c no longer equals a.
  c = Secret(from_hex("0103"));
  EXPECT_FALSE(c == a);
  EXPECT_FALSE(Secret(from_hex("01")) == a);
}

}  // namespace
}  // namespace mls::crypto
