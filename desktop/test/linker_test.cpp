// The new device's half of linking: link codes, expiry on a fake clock, and every way a sealed approval
// is refused. Approvals are sealed here with the same HPKE suite the approving device uses.
#include "desktop/linker.h"

#include <gtest/gtest.h>

#include "mls/codec/writer.h"
#include "mls/crypto/hpke.h"
#include "mls/crypto/random.h"

namespace vesket::desktop {
namespace {

using namespace std::chrono_literals;

// The linker reads time only through this value, so a test moves time by adding to now. It starts
// at 1000s.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000s);
};

class LinkerTest : public ::testing::Test {
 protected:
  FakeClock clock;
  // clock is declared before linker, so it already exists when the lambda first reads it. {7}
  // makes the first byte 7 and the other 31 bytes zero.
  Linker linker{std::array<std::uint8_t, 32>{7}, [this] { return clock.now; }};
  const std::string link_id = "link-0001";

  // Length-prefixed bytes. By default the prefix comes from Writer::write_varint. two_byte_header
  // forces a two-byte prefix, 0x40 with the high bits of the size, then the low byte: a 32-byte
  // body gets 0x40 0x20, which the non-minimal-length row uses.
  static Bytes vec(const Bytes& body, bool two_byte_header = false) {
    Bytes out;
    if (two_byte_header) {
      out = {static_cast<std::uint8_t>(0x40 | (body.size() >> 8)), static_cast<std::uint8_t>(body.size())};
    } else {
      mls::codec::Writer w;
      EXPECT_TRUE(w.write_varint(body.size()).has_value());
      out = w.take();
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  // Seals `approval` to the link, as the approving device does. Returns {enc, ciphertext}.
  static mls::crypto::hpke::Sealed seal_raw(const Bytes& public_key, const std::string& aad_id, const Bytes& secret,
                                             const std::string& approval) {
    // The aad is the link id's bytes followed by the secret, and the info is a fixed string.
    // Changing either makes the seal fail to open in complete().
    mls::crypto::OsRandom rng;
    Bytes aad(aad_id.begin(), aad_id.end());
    aad.insert(aad.end(), secret.begin(), secret.end());
    const std::string info = "vesket/link/v1";
    auto sealed = mls::crypto::hpke::seal(public_key, Bytes(info.begin(), info.end()), aad,
                                          Bytes(approval.begin(), approval.end()), rng);
    EXPECT_TRUE(sealed.has_value());
    return *sealed;
  }

  // The layout complete() reads: the length-prefixed enc, then the length-prefixed ciphertext,
  // with nothing after them.
  static Bytes layout(const mls::crypto::hpke::Sealed& s) {
    Bytes out = vec(s.enc);
    Bytes ct = vec(s.ciphertext);
    out.insert(out.end(), ct.begin(), ct.end());
    return out;
  }

  // The secret as the link code carries it.
  Bytes secret_from_code() {
    // Everything after "&s=" is taken as the secret and base64url-decoded. value() throws when no
    // link is pending, so call this only after begin().
    auto url = linker.code_url(link_id);
    EXPECT_TRUE(url.has_value());
    auto s = url->substr(url->find("&s=") + 3);
    return decode_base64url(s).value();
  }

  // The JSON is built by joining strings without escaping, so rows can pass raw values for v (1.0,
  // 256, "1") and add members through extra.
  static std::string approval(const std::string& v, const std::string& user, const std::string& link,
                              const std::string& key, const std::string& extra = "") {
    return R"({"v":)" + v + R"(,"userId":")" + user + R"(","linkId":")" + link + R"(","transferKey":")" + key + "\"" +
           extra + "}";
  }
};

// 32 bytes of 0xAB; a good completion must give back exactly these bytes as the transfer key.
const std::string kKey32 = encode_base64url(Bytes(32, 0xAB));

TEST_F(LinkerTest, NothingPendingIsExpired) {
  // With nothing begun, both calls report link_expired rather than any other error.
  EXPECT_EQ(linker.code_url(link_id).error().code(), "link_expired");
  EXPECT_EQ(linker.complete(link_id, "u1", Bytes{}).error().code(), "link_expired");
  linker.cancel();  // nothing pending: no failure
}

TEST_F(LinkerTest, CodeUrlShape) {
  // begin() answers the 32-byte public key that appears after k= in the code URL.
  auto key = linker.begin().value();
  ASSERT_EQ(key.size(), 32u);
  auto url = linker.code_url(link_id).value();
  std::string prefix = "vesket://link?v=1&id=" + link_id + "&k=" + encode_base64url(key) + "&s=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  // 22 characters is the unpadded base64url length of exactly 16 bytes, so the secret is 16 bytes.
  EXPECT_EQ(url.size(), prefix.size() + 22);
  // A second begin makes a different key.
  EXPECT_NE(linker.begin().value(), key);
}

TEST_F(LinkerTest, LinkIdRule) {
  struct Row {
    std::string id;
    bool ok;
  };
  // Accepted ids are 8 to 64 characters of letters, digits, '-' and '_'. The rows test both length
  // edges and the characters '.', '+', space and a two-byte UTF-8 letter.
  const Row rows[] = {{"abcdefgh", true},      {std::string(64, 'a'), true}, {"A-_09zZx", true},
                      {"abcdefg", false},      {std::string(65, 'a'), false}, {"abcd.efgh", false},
                      {"abcd+efgh", false},    {"abcd efgh", false},          {"abcd\xc3\xa9" "efgh", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Checked before the pending link is looked at: with nothing pending, a bad id is still invalid input.
    auto got = linker.code_url(row.id);
    // Nothing was begun, so a good id gets link_expired. A bad id gets invalid_input even with
    // nothing pending.
    EXPECT_EQ(got.error().code(), row.ok ? "link_expired" : "invalid_input");
    if (!row.ok) {
      EXPECT_EQ(got.error().message(), "invalid input: a link id is 8 to 64 URL-safe characters");
    }
  }
}

TEST_F(LinkerTest, LiveForExactlyThreeHundredSeconds) {
  ASSERT_TRUE(linker.begin().has_value());
  // At exactly 300 seconds the link is still live, and one nanosecond later it has expired, so the
  // bound is inclusive.
  clock.now += 300s;
  EXPECT_TRUE(linker.code_url(link_id).has_value());
  clock.now += 1ns;
  EXPECT_EQ(linker.code_url(link_id).error().code(), "link_expired");
  // An expired link stays pending until completed or cancelled, and completing it consumes it.
  EXPECT_EQ(linker.complete(link_id, "u1", Bytes{}).error().code(), "link_expired");
}

TEST_F(LinkerTest, CompletesOnceWithTheApprovedAccount) {
  auto key = linker.begin().value();
  auto secret = secret_from_code();
  // The extra member is ignored, so unknown members do not reject an approval.
  auto sealed = layout(seal_raw(key, link_id, secret, approval("1", "u1", link_id, kKey32, R"(,"extra":[1])")));
  auto done = linker.complete(link_id, "u1", sealed);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->user_id, "u1");
  EXPECT_EQ(done->transfer_key, Bytes(32, 0xAB));
  // A success consumes the pending link, so sending the same sealed bytes again finds nothing
  // pending.
  EXPECT_EQ(linker.complete(link_id, "u1", sealed).error().code(), "link_expired");
}

// Every row begins a fresh link, because each complete() ends the pending link whatever the
// outcome, as the last check in the loop asserts.
TEST_F(LinkerTest, RefusedApprovals) {
  struct Row {
    const char* name;
    std::function<Bytes(const Bytes& key, const Bytes& secret)> make;
    std::string complete_id;
    std::string reason;
  };
  const std::string other = "link-0002";
  // Seals the given text correctly to this link's id and secret, so any refusal comes from the
  // text itself or from complete_id.
  auto good = [&](const std::string& text) {
    return [this, text](const Bytes& key, const Bytes& secret) { return layout(seal_raw(key, link_id, secret, text)); };
  };
  const Row rows[] = {
      {"extra-byte",
       [&](const Bytes& k, const Bytes& s) {
         auto b = layout(seal_raw(k, link_id, s, approval("1", "u1", link_id, kKey32)));
         // One byte after a valid layout is refused; the layout must end exactly where the
         // ciphertext ends.
         b.push_back(0);
         return b;
       },
       link_id, "not a sealed approval"},
      {"non-minimal-length",
       [&](const Bytes& k, const Bytes& s) {
         auto sealed = seal_raw(k, link_id, s, approval("1", "u1", link_id, kKey32));
         // Only enc gets the non-minimal two-byte length; the ciphertext keeps its minimal prefix.
         Bytes out = vec(sealed.enc, true);
         Bytes ct = vec(sealed.ciphertext);
         out.insert(out.end(), ct.begin(), ct.end());
         return out;
       },
       link_id, "not a sealed approval"},
      {"truncated", [&](const Bytes&, const Bytes&) { return Bytes{0x20, 1, 2}; }, link_id, "not a sealed approval"},
      {"other-link-aad",
       [&](const Bytes& k, const Bytes& s) { return layout(seal_raw(k, other, s, approval("1", "u1", other, kKey32))); },
       link_id, "sealed to another key or link"},
      {"completed-with-other-id", good(approval("1", "u1", link_id, kKey32)), other, "sealed to another key or link"},
      {"no-secret-in-aad",
       [&](const Bytes& k, const Bytes&) { return layout(seal_raw(k, link_id, {}, approval("1", "u1", link_id, kKey32))); },
       link_id, "sealed to another key or link"},
      {"tampered",
       [&](const Bytes& k, const Bytes& s) {
         auto b = layout(seal_raw(k, link_id, s, approval("1", "u1", link_id, kKey32)));
         // Flipping the low bit of the last ciphertext byte makes opening fail, and it is reported
         // in the same words as a wrong key or link.
         b.back() ^= 1;
         return b;
       },
       link_id, "sealed to another key or link"},
      {"not-json", good("not json"), link_id, "unreadable approval"},
      {"trailing", good(approval("1", "u1", link_id, kKey32) + " x"), link_id, "unreadable approval"},
      {"missing-member", good(R"({"v":1,"userId":"u1","linkId":"link-0001"})"), link_id, "unreadable approval"},
      {"v-float", good(approval("1.0", "u1", link_id, kKey32)), link_id, "unreadable approval"},
      {"v-256", good(approval("256", "u1", link_id, kKey32)), link_id, "unreadable approval"},
      {"v-string", good(approval("\"1\"", "u1", link_id, kKey32)), link_id, "unreadable approval"},
      {"key-padded", good(approval("1", "u1", link_id, encode_base64url(Bytes(32, 1)).substr(0, 42) + "E=")),
       link_id, "unreadable approval"},
      {"version-2", good(approval("2", "u1", link_id, kKey32)), link_id, "version 2"},
      {"approval-for-other-link", good(approval("1", "u1", other, kKey32)), link_id, "approval is for another link"},
      {"other-account", good(approval("1", "u2", link_id, kKey32)), link_id,
       "the server's account is not the one the phone approved"},
      {"key-31", good(approval("1", "u1", link_id, encode_base64url(Bytes(31, 1)))), link_id,
       "the transfer key has the wrong length"},
      {"key-33", good(approval("1", "u1", link_id, encode_base64url(Bytes(33, 1)))), link_id,
       "the transfer key has the wrong length"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto key = linker.begin().value();
    auto secret = secret_from_code();
    // Every row completes with account "u1"; only other-account puts a different user inside the
    // approval.
    auto got = linker.complete(row.complete_id, "u1", row.make(key, secret));
    ASSERT_FALSE(got.has_value());
    // Every refusal shares the code link_rejected, and only the reason after the fixed prefix
    // differs.
    EXPECT_EQ(got.error().code(), "link_rejected");
    EXPECT_EQ(got.error().message(), "the link approval is not valid: " + row.reason);
    // Whatever the outcome, the link is gone.
    EXPECT_EQ(linker.complete(link_id, "u1", Bytes{}).error().code(), "link_expired");
  }
}

TEST_F(LinkerTest, SealedToAnEarlierKey) {
  auto first = linker.begin().value();
  auto first_secret = secret_from_code();
  // The second begin replaces the first key pair, so the first public key no longer opens.
  ASSERT_TRUE(linker.begin().has_value());
  auto secret = secret_from_code();
  (void)first_secret;
  // The secret is the current one and only the key is old, so the refusal comes from the key
  // alone.
  auto sealed = layout(seal_raw(first, link_id, secret, approval("1", "u1", link_id, kKey32)));
  EXPECT_EQ(linker.complete(link_id, "u1", sealed).error().message(),
            "the link approval is not valid: sealed to another key or link");
}

TEST(ChaChaRng, KeystreamMatchesRfc8439) {
  // RFC 8439 A.1 test vectors 1 and 2: all-zero key and nonce, block counters 0 and 1.
  ChaChaRng rng(std::array<std::uint8_t, 32>{});
  // 128 bytes are two 64-byte ChaCha blocks. Filling 10 and then 118 bytes checks that the
  // keystream goes on across calls instead of starting again.
  Bytes out(128);
  rng.fill(out.data(), 10);
  rng.fill(out.data() + 10, 118);
  EXPECT_EQ(mls::to_hex(mls::BytesView(out).first(16)), "76b8e0ada0f13d90405d6ae55386bd28");
  // Bytes 64 to 79 are the start of the second block, counter 1.
  EXPECT_EQ(mls::to_hex(mls::BytesView(out).subspan(64, 16)), "9f07e7be5551387a98ba977c732d080d");
}

}  // namespace
}  // namespace vesket::desktop
