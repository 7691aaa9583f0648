/*
 * Checks the HPKE layer in two ways: against the published vector text for the single suite named
 * in the vector file, and with refusal cases built from fresh keys. parse_vectors turns that text
 * into Sections of string maps. AllModes then derives key pairs, sets up a sender and a receiver,
 * walks their shared sequence numbers with filler messages between the published entries, and
 * finally checks exports and the single-shot open. The HpkeRefusals fixture seals one message in
 * SetUp, so each refusal test starts from a known good ciphertext and changes one input.
 */
#include "mls/crypto/hpke.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "crypto/fixed_random.h"
#include "crypto/vector_util.h"

namespace mls::crypto::hpke {
namespace {

using test::from_hex;
using test::to_hex;

// One "### ... Setup Information" section of the RFC 9180 vector text: its setup fields, its
// encryptions and its exports. Values may wrap over several lines of hex.
struct Section {
  // Heading text after the "### " prefix, used only in the failure trace.
  std::string name;
  // Maps field name to hex string, with wrapped hex lines already joined, so setup.at("enc") holds
  // the whole value.
  std::map<std::string, std::string> setup;
  // One map per blank-line-separated entry under the Encryptions heading, kept in file order.
  std::vector<std::map<std::string, std::string>> encryptions;
  std::vector<std::map<std::string, std::string>> exports;
};

// Reads line by line as a small state machine: part says which list a field belongs to, and
// current points at the map being filled, or is null between entries so the next field opens a new
// one. Any line that is not a heading, blank line, fence, field or hex continuation throws, so a
// change in the format stops the test instead of dropping values.
std::vector<Section> parse_vectors(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  std::vector<Section> sections;
  enum class Part { none, setup, encryptions, exports } part = Part::none;
  // Points into sections; it is reset right after every push_back into sections or into an entry
  // list, so it never refers to storage a reallocation has moved.
  std::map<std::string, std::string>* current = nullptr;
  // Key of the last field seen, so a following bare hex line extends that value.
  std::string last_key;
  // Field names are letters, spaces or underscores (as in "sequence number"); the value may be
  // empty, which is how an empty aad or info appears.
  const std::regex field(R"(^([A-Za-z_ ]+):\s*([0-9a-f]*)\s*$)");
  const std::regex hex(R"(^[0-9a-f]+$)");
  std::string line;
  // Appends an empty map and points current at it; pointers taken before the append are not used
  // again.
  auto start_entry = [&](std::vector<std::map<std::string, std::string>>& list) {
    list.emplace_back();
    current = &list.back();
  };
  while (std::getline(in, line)) {
    std::smatch m;
    // "### " needs a space after three hashes, so "#### ..." subheadings never open a new section
    // here.
    if (line.starts_with("### ")) {
      sections.push_back(Section{line.substr(4), {}, {}, {}});
      part = Part::setup;
      current = &sections.back().setup;
    } else if (line.starts_with("#### Encryptions")) {
      part = Part::encryptions;
      current = nullptr;
    } else if (line.starts_with("#### Exported Values")) {
      part = Part::exports;
      current = nullptr;
    } else if (line.empty() || line.starts_with("~~~") || line.starts_with("#")) {
      if (part == Part::encryptions || part == Part::exports) {
        current = nullptr;  // a blank line ends an entry
      }
    } else if (std::regex_match(line, m, field)) {
      if (current == nullptr) {
        start_entry(part == Part::encryptions ? sections.back().encryptions
                                              : sections.back().exports);
      }
      last_key = m[1];
      (*current)[last_key] = m[2];
    } else if (std::regex_match(line, hex) && current != nullptr) {
      (*current)[last_key] += line;
    } else {
      throw std::runtime_error("unexpected line: " + line);
    }
  }
  return sections;
}

// RFC 9180 Appendix A.1: every mode, every encryption (sequence numbers 0 to 256, both
// directions), every export, and the derived key pairs.
TEST(HpkeVectors, AllModes) {
  const auto sections = parse_vectors(std::string(VESKET_TESTDATA_DIR) +
                                      "/hpke/rfc9180-x25519-sha256-aes128gcm.txt");
  // Counts sections checked to the end; the last expectation ties it to the four modes the file
  // must hold.
  std::size_t run = 0;
  for (std::size_t index = 0; index < sections.size(); ++index) {
    const Section& s = sections[index];
    SCOPED_TRACE("entry " + std::to_string(index) + " (" + s.name + ")");
    auto get = [&](const char* key) { return from_hex(s.setup.at(key)); };
    // Every section must carry these ids; the setup calls below take no suite argument.
    ASSERT_EQ(s.setup.at("kem_id"), "32");
    ASSERT_EQ(s.setup.at("kdf_id"), "1");
    ASSERT_EQ(s.setup.at("aead_id"), "1");
    const int mode = std::stoi(s.setup.at("mode"));

    auto kp_e = derive_key_pair(get("ikmE"));
    auto kp_r = derive_key_pair(get("ikmR"));
    ASSERT_TRUE(kp_e && kp_r);
    ASSERT_EQ(to_hex(kp_e->private_key.view()), s.setup.at("skEm")) << "field skEm";
    ASSERT_EQ(to_hex(kp_e->public_key), s.setup.at("pkEm")) << "field pkEm";
    ASSERT_EQ(to_hex(kp_r->private_key.view()), s.setup.at("skRm")) << "field skRm";
    ASSERT_EQ(to_hex(kp_r->public_key), s.setup.at("pkRm")) << "field pkRm";

    // Mode 1 adds a PSK, mode 2 a sender key and mode 3 both, so in mode 0 psk and the sender key
    // stay empty and the calls below run the plain setup.
    const bool has_psk = mode == 1 || mode == 3;
    const bool has_auth = mode == 2 || mode == 3;
    const Bytes psk_value = has_psk ? get("psk") : Bytes{};
    const Bytes psk_id = has_psk ? get("psk_id") : Bytes{};
    std::optional<Psk> psk;
    if (has_psk) psk = Psk{psk_value, psk_id};
    std::optional<KeyPair> kp_s;
    std::optional<BytesView> sk_s, pk_s;
    if (has_auth) {
      kp_s = *derive_key_pair(get("ikmS"));
      ASSERT_EQ(to_hex(kp_s->public_key), s.setup.at("pkSm")) << "field pkSm";
      // sk_s and pk_s view into kp_s, which lives until the end of this iteration, past every call
      // that reads them.
      sk_s = kp_s->private_key.view();
      pk_s = kp_s->public_key;
    }

    const Bytes info = get("info");
    // The sender's randomness is fed the published ikmE, so the ephemeral key it draws can
    // reproduce the published enc checked two lines down.
    test::FixedRandom rng(get("ikmE"));
    auto sender = setup_sender(kp_r->public_key, info, rng, psk, sk_s);
    ASSERT_TRUE(sender.has_value()) << sender.error().message();
    ASSERT_EQ(to_hex(sender->enc), s.setup.at("enc")) << "field enc";
    auto receiver = setup_receiver(sender->enc, kp_r->private_key, info, psk, pk_s);
    ASSERT_TRUE(receiver.has_value()) << receiver.error().message();

    // Walk the sequence numbers in lockstep; filler messages advance both sides between the
    // published ones.
    ASSERT_FALSE(s.encryptions.empty());
    std::size_t next = 0;
    const Bytes filler{0x00};
    // The published sequence numbers skip ahead, so seq counts every message actually sent. When
    // the next entry's number is larger, one filler seal and open moves both contexts on. For
    // example, if entries 0, 1 and 2 match at once and the next says 4, seq 3 sends a filler and
    // seq 4 checks that entry. Entries must be in ascending order to be reached.
    for (std::uint64_t seq = 0; next < s.encryptions.size(); ++seq) {
      const auto& e = s.encryptions[next];
      if (std::stoull(e.at("sequence number")) != seq) {
        auto ct = sender->context.seal({}, filler);
        ASSERT_TRUE(ct && receiver->open({}, *ct)) << "filler at " << seq;
        continue;
      }
      SCOPED_TRACE("sequence number " + std::to_string(seq));
      const Bytes aad = from_hex(e.at("aad"));
      const Bytes pt = from_hex(e.at("pt"));
      auto ct = sender->context.seal(aad, pt);
      ASSERT_TRUE(ct.has_value()) << ct.error().message();
      ASSERT_EQ(to_hex(*ct), e.at("ct")) << "field ct";
      // The receiver opens the published ciphertext rather than ct, so its check rests on the
      // vector itself.
      auto opened = receiver->open(aad, from_hex(e.at("ct")));
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      ASSERT_EQ(*opened, pt) << "field pt";
      ++next;
    }

    for (std::size_t i = 0; i < s.exports.size(); ++i) {
      const auto& e = s.exports[i];
      const Bytes ctx = from_hex(e.at("exporter_context"));
      // L is the requested output length in bytes, written in decimal.
      const std::size_t length = std::stoul(e.at("L"));
      SCOPED_TRACE("export " + std::to_string(i));
      // Sender and receiver must export the same value for the same context and length, and each
      // is compared with the vector.
      ASSERT_EQ(to_hex(sender->context.export_secret(ctx, length)->view()),
                e.at("exported_value"))
          << "field exported_value (sender)";
      ASSERT_EQ(to_hex(receiver->export_secret(ctx, length)->view()), e.at("exported_value"))
          << "field exported_value (receiver)";
    }

    // Single-shot open of the first published ciphertext.
    const auto& first = s.encryptions.front();
    // A one-shot open starts a fresh context at sequence number zero, so this relies on the first
    // published entry being number 0.
    auto single = open(sender->enc, kp_r->private_key, info, from_hex(first.at("aad")),
                       from_hex(first.at("ct")), psk, pk_s);
    ASSERT_TRUE(single.has_value()) << single.error().message();
    EXPECT_EQ(to_hex(*single), first.at("pt"));
    ++run;
  }
  EXPECT_EQ(run, 4U) << "base, psk, auth and auth_psk";
}

// Each test gets a fresh recipient key pair and one base-mode ciphertext of pt_ made with OS
// randomness; values differ from run to run, so only success and failure are compared.
class HpkeRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    recipient_ = *generate_key_pair(rng_);
    sealed_ = *seal(recipient_.public_key, info_, aad_, pt_, rng_);
  }
  OsRandom rng_;
  KeyPair recipient_;
  const Bytes info_{1, 2, 3};
  const Bytes aad_{4};
  const Bytes pt_{5, 6, 7};
  Sealed sealed_;
};

TEST_F(HpkeRefusals, WrongInputsFailToOpen) {
  // The unchanged inputs must open first, so each later failure comes from the single input its
  // row changes.
  ASSERT_EQ(*open(sealed_.enc, recipient_.private_key, info_, aad_, sealed_.ciphertext), pt_);
  const KeyPair other = *generate_key_pair(rng_);
  Bytes bad_ct = sealed_.ciphertext;
  bad_ct[0] ^= 1;
  Bytes bad_enc = sealed_.enc;
  // Flips one bit of the encapsulated key while leaving its size alone.
  bad_enc[3] ^= 1;
  const Bytes psk{9, 9}, psk_id{1};
  struct Row {
    const char* name;
    Result<Bytes> got;
  };
  // Each row changes one thing: a ciphertext byte, an enc byte, the private key, a shorter info,
  // an empty aad, a PSK-mode open of a base-mode ciphertext, a 31-byte enc, or a PSK with an empty
  // id.
  const Row rows[] = {
      {"ciphertext", open(sealed_.enc, recipient_.private_key, info_, aad_, bad_ct)},
      {"enc", open(bad_enc, recipient_.private_key, info_, aad_, sealed_.ciphertext)},
      {"key", open(sealed_.enc, other.private_key, info_, aad_, sealed_.ciphertext)},
      {"info", open(sealed_.enc, recipient_.private_key, Bytes{1}, aad_, sealed_.ciphertext)},
      {"aad", open(sealed_.enc, recipient_.private_key, info_, Bytes{}, sealed_.ciphertext)},
      {"mode", open(sealed_.enc, recipient_.private_key, info_, aad_, sealed_.ciphertext,
                    Psk{psk, psk_id})},
      {"enc size", open(Bytes(31, 1), recipient_.private_key, info_, aad_, sealed_.ciphertext)},
      {"psk empty", open(sealed_.enc, recipient_.private_key, info_, aad_, sealed_.ciphertext,
                         Psk{psk, Bytes{}})},
  };
  // Every row must fail, and with CryptoError rather than any other code.
  for (const Row& r : rows) {
    ASSERT_FALSE(r.got.has_value()) << r.name;
    EXPECT_EQ(r.got.error().code, Errc::CryptoError) << r.name;
  }
}

TEST_F(HpkeRefusals, FailedOpenDoesNotAdvanceTheSequence) {
  // No psk or sender key, so this is the same base mode as the fixture's seal.
  auto sender = *setup_sender(recipient_.public_key, info_, rng_);
  auto receiver = *setup_receiver(sender.enc, recipient_.private_key, info_);
  const Bytes first = *sender.context.seal(aad_, pt_);
  Bytes broken = first;
  broken.back() ^= 1;
  EXPECT_FALSE(receiver.open(aad_, broken).has_value());
  // A failed open must leave the counter at 0; otherwise the good message below would be tried
  // under the next nonce and fail.
  EXPECT_EQ(receiver.sequence(), 0U);
  EXPECT_EQ(*receiver.open(aad_, first), pt_);
  EXPECT_EQ(receiver.sequence(), 1U);
  // A replayed first message no longer opens: the nonce has moved on.
  EXPECT_FALSE(receiver.open(aad_, first).has_value());
}

}  // namespace
}  // namespace mls::crypto::hpke
