// HPKE single-shot seal and open, and PrivateMessage protect and unprotect of a 1 KiB
// application message with its signature.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "mls/codec/codec.h"
#include "mls/crypto/hpke.h"
#include "framing/framing.h"
#include "mls/messages/mls_message.h"

namespace {

using namespace mls;

// Aborts the process on a failed Result and otherwise moves the value out, so a broken setup step
// ends the run instead of being timed.
template <class T>
T must(Result<T> r) {
  if (!r) {
    std::abort();
  }
  return std::move(*r);
}

// The key pair is made once before the loop, so each iteration times only one seal of a 100-byte
// plaintext with 40 bytes of info and an empty aad, drawing fresh randomness from the OS.
void BM_HpkeSeal(benchmark::State& state) {
  crypto::OsRandom rng;
  const auto recipient = must(crypto::hpke::generate_key_pair(rng));
  const Bytes info(40, 1), aad{}, plaintext(100, 2);
  for (auto _ : state) {
    auto sealed = crypto::hpke::seal(recipient.public_key, info, aad, plaintext, rng);
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_HpkeSeal)->Unit(benchmark::kMicrosecond);

// Seals once before the loop and opens that same ciphertext on every iteration; a failed open
// marks the run as errored.
void BM_HpkeOpen(benchmark::State& state) {
  crypto::OsRandom rng;
  const auto recipient = must(crypto::hpke::generate_key_pair(rng));
  const Bytes info(40, 1), aad{}, plaintext(100, 2);
  const auto sealed = must(crypto::hpke::seal(recipient.public_key, info, aad, plaintext, rng));
  for (auto _ : state) {
    auto opened = crypto::hpke::open(sealed.enc, recipient.private_key, info, aad, sealed.ciphertext);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_HpkeOpen)->Unit(benchmark::kMicrosecond);

// Fixed context values, a signing key from a fixed seed and fixed secrets, so every SecretTree
// built from this Group starts from the same state.
struct Group {
  messages::GroupContext context{messages::ProtocolVersion::mls10,
                                 messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519,
                                 Bytes(16, 'g'),
                                 42,
                                 Bytes(32, 1),
                                 Bytes(32, 2),
                                 {}};
  crypto::SigningKey signer = must(crypto::SigningKey::from_seed(Bytes(32, 5)));
  Bytes encryption_secret = Bytes(32, 3);
  Bytes sender_data_secret = Bytes(32, 4);
  // Each call builds a new 8-leaf tree from the same encryption secret, so a sender's tree and a
  // receiver's tree built separately derive matching keys.
  schedule::SecretTree tree() const {
    return schedule::SecretTree(tree::LeafCount{8}, crypto::Secret(encryption_secret));
  }
  // Frames the data as application data from the member at leaf 3, signs it, encrypts it with
  // `sender` (advancing that tree's state) and encodes it as an MLSMessage.
  Bytes protect(schedule::SecretTree& sender, const Bytes& data, crypto::Random& rng) const {
    messages::FramedContent framed{context.group_id, context.epoch,
                                   messages::Sender{messages::MemberSender{3}}, {},
                                   messages::ApplicationData{data}};
    auto content = must(mls::framing::sign_content(messages::WireFormat::mls_private_message,
                                                   std::move(framed), context, signer));
    auto message = must(mls::framing::protect_private(content, sender, sender_data_secret, rng));
    return must(codec::encode(messages::MLSMessage{std::move(message)}));
  }
};

void BM_PrivateMessageProtect1KiB(benchmark::State& state) {
  const Group g;
  crypto::OsRandom rng;
  // One sender tree is kept across iterations, so each protect moves on from where the previous
  // one stopped.
  auto sender = g.tree();
  const Bytes data(1024, 0x61);
  for (auto _ : state) {
    auto bytes = g.protect(sender, data, rng);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PrivateMessageProtect1KiB)->Unit(benchmark::kMicrosecond);

void BM_PrivateMessageUnprotect1KiB(benchmark::State& state) {
  const Group g;
  crypto::OsRandom rng;
  auto sender = g.tree();
  auto receiver = g.tree();
  const Bytes data(1024, 0x61);
  std::vector<Bytes> batch;
  std::size_t next = 0;
  // Messages are made ahead in batches of 4096 with timing paused; the receiver's tree consumes
  // them in the order they were produced.
  auto refill = [&] {
    batch.clear();
    for (int i = 0; i < 4096; ++i) batch.push_back(g.protect(sender, data, rng));
    next = 0;
  };
  refill();
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    auto message = must(messages::decode_mls_message(batch[next++]));
    auto unverified = mls::framing::unprotect_private(
        std::get<messages::PrivateMessage>(message.content), receiver, g.sender_data_secret, g.context);
    // A failure marks the run as errored and leaves the loop, so no later message is processed.
    if (!unverified) {
      state.SkipWithError("unprotect failed");
      break;
    }
    auto verified = mls::framing::verify_content(std::move(*unverified), g.context, g.signer.public_key());
    if (!verified) {
      state.SkipWithError("verify failed");
      break;
    }
    benchmark::DoNotOptimize(verified);
  }
}
BENCHMARK(BM_PrivateMessageUnprotect1KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
