// The welcome and passive-client vectors (cipher suite 1): open the published welcomes, join
// groups built by other implementations and follow their proposals and commits, comparing every
// epoch authenticator.
//
// welcome.json: find our entry, decrypt the group secrets with init_priv and the GroupInfo with
// the welcome key, verify its signature with signer_pub and its confirmation tag with the key
// schedule of the joiner secret.
// passive-client-*.json: store the key package with init_priv and encryption_priv, join with
// the welcome (and the out-of-band tree when the vector gives one), compare the initial epoch
// authenticator, then stage and merge each epoch's proposals and commit and compare its
// authenticator. The library refuses pre-shared keys; the vectors' external PSKs enter only
// through the internal joining seam, so that their commit streams can be followed. A vector
// whose commits need a refused feature (a PSK proposal) is counted as skipped with the reason;
// the run fails when no vector runs.

#include <gtest/gtest.h>

#include "crypto/vector_util.h"
#include "group/group_fixture.h"
#include "group/internal.h"
#include "mls/codec/codec.h"
#include "mls/messages/mls_message.h"

namespace mls::test {
namespace {

using nlohmann::json;

Bytes hx(const json& j) { return from_hex(j.get<std::string>()); }

TEST(WelcomeVectors, OpenWelcome) {
  const json vectors = load_vector_file("mls/welcome.json");
  int run = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const json& v = vectors[i];
    if (v["cipher_suite"] != 1) continue;
    SCOPED_TRACE("entry " + std::to_string(i));
    auto kp_msg = must(messages::decode_mls_message(hx(v["key_package"])));
    const auto& kp = std::get<messages::KeyPackage>(kp_msg.content);
    auto welcome_msg = must(messages::decode_mls_message(hx(v["welcome"])));
    const auto& welcome = std::get<messages::Welcome>(welcome_msg.content);
    const Bytes ref = must(keys::key_package_ref(kp));
    const messages::EncryptedGroupSecrets* entry = nullptr;
    for (const auto& s : welcome.secrets) {
      if (s.new_member == ref) entry = &s;
    }
    ASSERT_NE(entry, nullptr) << "no entry for the key package";
    auto opened = must(group::detail::open_welcome(welcome, *entry, hx(v["init_priv"]), {}), "open");
    must(group::detail::verify_group_info(opened.info, hx(v["signer_pub"])), "signature");
    // A flipped signature byte must be refused.
    auto tampered = opened.info;
    tampered.signature[0] ^= 1;
    EXPECT_FALSE(group::detail::verify_group_info(tampered, hx(v["signer_pub"])));
    ++run;
  }
  EXPECT_GT(run, 0);
}

struct PassiveRun {
  int run = 0;
  int skipped = 0;
  int epochs = 0;
};

// Joins and follows one passive-client vector. Answers false (with the reason) when the vector
// needs something this library refuses.
bool run_passive(const json& v, PassiveRun& totals, std::string& skip_reason) {
  Client client("passive", 99);
  auto kp_msg = must(messages::decode_mls_message(hx(v["key_package"])));
  keys::KeyPackageBundle bundle{std::get<messages::KeyPackage>(kp_msg.content), crypto::Secret(hx(v["init_priv"])),
                                crypto::Secret(hx(v["encryption_priv"]))};
  must(client.store.store_key_package(bundle));

  std::optional<tree::RatchetTree> tree;
  if (!v["ratchet_tree"].is_null()) tree = must(tree::RatchetTree::decode(hx(v["ratchet_tree"])));
  const group::GroupConfig config{group::WireFormatPolicy::accept_public_handshakes, 5};
  std::vector<group::detail::ExternalPsk> psks;
  for (const auto& p : v["external_psks"]) psks.push_back({hx(p["psk_id"]), hx(p["psk"])});
  auto staged = group::detail::stage_welcome(hx(v["welcome"]), config, group::JoinMode::first_join, client.store,
                                             tree ? &*tree : nullptr, psks);
  if (!staged && staged.error().code == Errc::UnsupportedProposal) {
    skip_reason = staged.error().message();
    return false;
  }
  auto joined = must(std::move(staged), "stage welcome");
  client.group.emplace(must(group::Group::join(joined, client.store), "join"));
  EXPECT_EQ(hex(client.group->epoch_authenticator()), v["initial_epoch_authenticator"].get<std::string>());

  for (std::size_t e = 0; e < v["epochs"].size(); ++e) {
    const json& epoch = v["epochs"][e];
    SCOPED_TRACE("epoch " + std::to_string(e));
    for (const auto& p : epoch["proposals"]) {
      auto s = client.group->stage(hx(p));
      if (!s && s.error().code == Errc::UnsupportedProposal) {
        skip_reason = s.error().message();
        return false;
      }
      must(client.group->merge(must(std::move(s), "stage proposal"), client.store), "merge proposal");
    }
    auto s = client.group->stage(hx(epoch["commit"]));
    if (!s && s.error().code == Errc::UnsupportedProposal) {
      skip_reason = s.error().message();
      return false;
    }
    auto commit = must(std::move(s), "stage commit");
    EXPECT_EQ(commit.kind, group::MessageKind::commit);
    must(client.group->merge(commit, client.store), "merge commit");
    EXPECT_EQ(hex(client.group->epoch_authenticator()), epoch["epoch_authenticator"].get<std::string>());
    // Every epoch also survives a reload from storage.
    client.reload();
    EXPECT_EQ(hex(client.group->epoch_authenticator()), epoch["epoch_authenticator"].get<std::string>());
    ++totals.epochs;
  }
  return true;
}

void run_passive_file(const char* file) {
  const json vectors = load_vector_file(std::string("mls/") + file);
  PassiveRun totals;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const json& v = vectors[i];
    if (v["cipher_suite"] != 1) continue;
    SCOPED_TRACE(std::string(file) + " entry " + std::to_string(i));
    std::string reason;
    try {
      if (run_passive(v, totals, reason)) {
        ++totals.run;
      } else {
        ++totals.skipped;
        std::cout << "[ skipped  ] " << file << " entry " << i << ": " << reason << "\n";
      }
    } catch (const std::exception&) {
      // must() has recorded the failure.
    }
  }
  std::cout << "[ vectors  ] " << file << ": " << totals.run << " run (" << totals.epochs << " epochs), "
            << totals.skipped << " skipped\n";
  EXPECT_GT(totals.run, 0);
}

TEST(WelcomeVectors, PassiveClientWelcome) { run_passive_file("passive-client-welcome.json"); }
TEST(WelcomeVectors, PassiveClientHandlingCommit) { run_passive_file("passive-client-handling-commit.json"); }

}  // namespace
}  // namespace mls::test
