/*
 * Checks the epoch key schedule against the suite-1 entries of a vector file, then checks the PSK
 * secret and the exporter directly. Within an entry, epochs run in list order: the group context
 * is built and encoded, derive_epoch turns the running init secret, commit secret, PSK secret and
 * encoded context into the epoch's secrets, and each secret is compared by name. That epoch's init
 * secret then feeds the next epoch, so the first mismatch stops the entry before later epochs
 * inherit a wrong value.
 */
#include "schedule/key_schedule.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"
#include "mls/codec/codec.h"
#include "mls/messages/group_context.h"

namespace mls::schedule {
namespace {

using test::hex_field;
using test::to_hex;
using test::uint_field;

// key-schedule.json: the group context and every secret of each epoch, chained through the
// init secret, plus the external public key and one exporter output per epoch.
TEST(KeyScheduleVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/key-schedule.json"));
  ASSERT_FALSE(entries.empty());
  // Counts compared epochs so the test fails if every entry had an empty epochs list, which the
  // empty-entries check cannot catch.
  std::size_t epochs_run = 0;
  for (const auto& [index, v] : entries) {
    const Bytes group_id = hex_field(v, "group_id");
    Secret init(hex_field(v, "initial_init_secret"));
    const auto& epochs = v.at("epochs");
    for (std::size_t n = 0; n < epochs.size(); ++n) {
      const auto& e = epochs[n];
      SCOPED_TRACE("entry " + std::to_string(index) + " epoch " + std::to_string(n));
      // The epoch field is the loop index n, so the vector's epochs must be listed from epoch 0
      // with no gaps; the last field is left empty.
      const messages::GroupContext context{
          messages::ProtocolVersion::mls10,
          messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519,
          group_id,
          n,
          hex_field(e, "tree_hash"),
          hex_field(e, "confirmed_transcript_hash"),
          {}};
      auto encoded = codec::encode(context);
      ASSERT_TRUE(encoded.has_value());
      // Matching the encoding first pins down the bytes fed to derive_epoch, so a later secret
      // mismatch lies in the derivation, not in the context.
      ASSERT_EQ(to_hex(*encoded), e.at("group_context").get<std::string>())
          << "field group_context";

      auto d = derive_epoch(init, hex_field(e, "commit_secret"), hex_field(e, "psk_secret"),
                            *encoded);
      ASSERT_TRUE(d.has_value()) << d.error().message();
      // Pairs each vector field name with the secret it checks so one loop covers all eleven; the
      // joiner and welcome secrets sit on the result itself, the rest on its epoch part.
      const std::pair<const char*, const Secret*> fields[] = {
          {"joiner_secret", &d->joiner_secret},
          {"welcome_secret", &d->welcome_secret},
          {"init_secret", &d->epoch.init_secret},
          {"sender_data_secret", &d->epoch.sender_data_secret},
          {"encryption_secret", &d->epoch.encryption_secret},
          {"exporter_secret", &d->epoch.exporter_secret},
          {"epoch_authenticator", &d->epoch.epoch_authenticator},
          {"external_secret", &d->epoch.external_secret},
          {"confirmation_key", &d->epoch.confirmation_key},
          {"membership_key", &d->epoch.membership_key},
          {"resumption_psk", &d->epoch.resumption_psk},
      };
      for (const auto& [name, secret] : fields) {
        ASSERT_EQ(to_hex(secret->view()), e.at(name).get<std::string>()) << "field " << name;
      }
      // A joiner computes the same epoch from the joiner secret alone.
      auto joined = epoch_secrets(d->joiner_secret, hex_field(e, "psk_secret"), *encoded);
      // The && stops on a failed derivation before the authenticator is read.
      ASSERT_TRUE(joined && joined->epoch_authenticator == d->epoch.epoch_authenticator)
          << "field epoch_authenticator (from joiner_secret)";

      auto external = external_key_pair(d->epoch.external_secret);
      ASSERT_TRUE(external.has_value());
      ASSERT_EQ(to_hex(external->public_key), e.at("external_pub").get<std::string>())
          << "field external_pub";

      const auto& x = e.at("exporter");
      // The label is used as the text written in the file (hex digits), not decoded.
      auto exported = mls_exporter(d->epoch.exporter_secret, x.at("label").get<std::string>(),
                                   hex_field(x, "context"), uint_field(x, "length"));
      ASSERT_TRUE(exported.has_value()) << exported.error().message();
      ASSERT_EQ(to_hex(exported->view()), x.at("secret").get<std::string>())
          << "field exporter.secret";

      // Without this carry, epoch 1 onward would start again from the initial init secret and fail
      // to match.
      init = d->epoch.init_secret;
      ++epochs_run;
    }
  }
  EXPECT_GT(epochs_run, 0U);
}

// psk_secret.json: external PSKs chained in order; the entry without PSKs gives zeros.
TEST(PskSecretVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/psk_secret.json"));
  ASSERT_FALSE(entries.empty());
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    std::vector<Bytes> values;
    std::vector<PskInput> inputs;
    for (const auto& p : v.at("psks")) {
      values.push_back(hex_field(p, "psk"));
    }
    // The counter pairs each input with the value gathered from the same list position, keeping
    // the file's order, which the chained secret depends on.
    std::size_t i = 0;
    for (const auto& p : v.at("psks")) {
      inputs.push_back(PskInput{
          messages::PreSharedKeyID{messages::ExternalPsk{hex_field(p, "psk_id")},
                                   hex_field(p, "psk_nonce")},
          values[i++]});
    }
    auto secret = psk_secret(inputs);
    ASSERT_TRUE(secret.has_value()) << secret.error().message();
    ASSERT_EQ(to_hex(secret->view()), v.at("psk_secret").get<std::string>())
        << "field psk_secret";
  }
}

TEST(KeySchedule, EmptyPskListIsZeroAndExporterBindsItsInputs) {
  auto zero = psk_secret({});
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(*zero == zero_secret());
  const Secret exporter(Bytes(32, 7));
  const Bytes context{1, 2};
  // The 32-byte output for label "label" and context {1, 2} is the baseline; changing one label
  // letter or one context byte must each give different bytes.
  const Bytes a = mls_exporter(exporter, "label", context, 32)->copy_bytes();
  EXPECT_NE(a, mls_exporter(exporter, "labem", context, 32)->copy_bytes());
  EXPECT_NE(a, mls_exporter(exporter, "label", Bytes{1, 3}, 32)->copy_bytes());
  // The length is part of the derivation, not a truncation.
  const Bytes b = mls_exporter(exporter, "label", context, 16)->copy_bytes();
  // If shorter outputs were cut from longer ones, the first 16 of a's 32 bytes would equal b.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), b);
}

}  // namespace
}  // namespace mls::schedule
