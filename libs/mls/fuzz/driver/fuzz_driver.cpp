// A small deterministic mutation loop for libFuzzer-style targets (LLVMFuzzerTestOneInput), so
// that fuzz targets run under g++ with AddressSanitizer and UndefinedBehaviorSanitizer.
//
//   <target> [--seconds S] [--iterations N] [--seed X] [--max-len L] [--artifacts DIR] SEED_FILE...
//
// A seed file that parses as JSON contributes every hex string found in it (the RFC 9420 vector
// files); any other file is one raw seed. Each iteration takes a corpus entry, applies one to
// four mutations and runs the target; inputs the target accepts (return 0) join the corpus, up
// to a bound. The run stops after N iterations or S seconds, whichever comes first; the same
// seed gives the same sequence of inputs. When the target aborts or a sanitizer reports, the
// input is written to DIR/crash-<iteration> (crash-seed-<n> for
// an unmutated seed) first. Exit status 0 means no finding.
//
// Longer runs: raise --seconds and --iterations, and vary --seed between runs.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Refuse single allocations above 64 MiB: decoding must never trust a claimed length.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=64:allocator_may_return_null=0:detect_leaks=1";
}

namespace {

using Input = std::vector<std::uint8_t>;

struct Options {
  double seconds = 50;
  std::uint64_t iterations = 300000;
  std::uint64_t seed = 1;
  std::size_t max_len = 65536;
  std::string artifacts = ".";
  std::vector<std::string> seed_files;
};

// The input being run, for the crash handlers.
const Input* g_current = nullptr;
char g_name[64] = "crash";
std::string g_artifacts;

void dump_current() {
  if (g_current == nullptr) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%s", g_artifacts.c_str(), g_name);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, g_current->data(), g_current->size());
    ::close(fd);
    const char note[] = "fuzz: input written to ";
    (void)!::write(2, note, sizeof note - 1);
    (void)!::write(2, path, std::strlen(path));
    (void)!::write(2, "\n", 1);
  }
  g_current = nullptr;
}

extern "C" void on_signal(int sig) {
  dump_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// Byte patterns that sit on the decoder's edges: length header prefixes and boundaries, presence
// bytes, small enumeration values.
const std::vector<Input> kInteresting = {
    {0x00}, {0x01}, {0x02}, {0x03}, {0x05}, {0x3f}, {0x40}, {0x7f}, {0x80}, {0xbf}, {0xc0}, {0xff},
    {0x40, 0x40}, {0x40, 0x00}, {0x7f, 0xff}, {0x80, 0x00, 0x40, 0x00}, {0x80, 0x00, 0x00, 0x40},
    {0xbf, 0xff, 0xff, 0xff}, {0x00, 0x01}, {0x00, 0x02}, {0x00, 0x05}, {0xff, 0xff},
};

void mutate(Input& in, Rng& rng, const std::vector<Input>& corpus, std::size_t max_len) {
  const std::size_t rounds = 1 + rng.below(4);
  for (std::size_t round = 0; round < rounds; ++round) {
    const std::size_t pos = rng.below(in.size() + 1);
    switch (rng.below(10)) {
      case 0:  // flip a bit
        if (!in.empty()) in[rng.below(in.size())] ^= static_cast<std::uint8_t>(1U << rng.below(8));
        break;
      case 1:  // a random byte
        if (!in.empty()) in[rng.below(in.size())] = static_cast<std::uint8_t>(rng.next());
        break;
      case 2: {  // overwrite with an interesting pattern
        const Input& p = kInteresting[rng.below(kInteresting.size())];
        for (std::size_t i = 0; i < p.size() && pos + i < in.size(); ++i) in[pos + i] = p[i];
        break;
      }
      case 3: {  // insert an interesting pattern
        const Input& p = kInteresting[rng.below(kInteresting.size())];
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(pos), p.begin(), p.end());
        break;
      }
      case 4: {  // insert random bytes
        const std::size_t n = 1 + rng.below(8);
        for (std::size_t i = 0; i < n; ++i) {
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng.next()));
        }
        break;
      }
      case 5: {  // erase a range
        if (pos < in.size()) {
          const std::size_t n = 1 + rng.below(std::min<std::size_t>(in.size() - pos, 16));
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + n));
        }
        break;
      }
      case 6: {  // copy a range elsewhere
        if (!in.empty()) {
          const std::size_t from = rng.below(in.size());
          const std::size_t n = 1 + rng.below(std::min<std::size_t>(in.size() - from, 32));
          const Input chunk(in.begin() + static_cast<std::ptrdiff_t>(from),
                            in.begin() + static_cast<std::ptrdiff_t>(from + n));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(rng.below(in.size() + 1)), chunk.begin(), chunk.end());
        }
        break;
      }
      case 7:  // truncate
        in.resize(pos);
        break;
      case 8: {  // splice: keep a head, take another entry's tail
        const Input& other = corpus[rng.below(corpus.size())];
        const std::size_t from = rng.below(other.size() + 1);
        in.resize(pos);
        in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      default:  // nudge a byte
        if (!in.empty()) in[rng.below(in.size())] += rng.below(2) == 0 ? 1 : 0xff;
        break;
    }
  }
  if (in.size() > max_len) in.resize(max_len);
}

void collect_hex_strings(const nlohmann::json& node, std::vector<Input>& out) {
  if (node.is_string()) {
    const std::string& s = node.get_ref<const std::string&>();
    if (s.empty() || s.size() % 2 != 0) return;
    Input bytes;
    bytes.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
      const std::string pair = s.substr(i, 2);
      if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return;
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    out.push_back(std::move(bytes));
  } else if (node.is_structured()) {
    for (const auto& child : node) collect_hex_strings(child, out);
  }
}

bool load_seeds(const std::string& path, std::vector<Input>& corpus) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const Input raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto json = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
  if (json.is_discarded()) {
    corpus.push_back(raw);
  } else {
    collect_hex_strings(json, corpus);
  }
  return true;
}

bool parse_args(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--seconds" && (v = value())) {
      opt.seconds = std::strtod(v, nullptr);
    } else if (arg == "--iterations" && (v = value())) {
      opt.iterations = std::strtoull(v, nullptr, 10);
    } else if (arg == "--seed" && (v = value())) {
      opt.seed = std::strtoull(v, nullptr, 10);
    } else if (arg == "--max-len" && (v = value())) {
      opt.max_len = std::strtoull(v, nullptr, 10);
    } else if (arg == "--artifacts" && (v = value())) {
      opt.artifacts = v;
    } else if (!arg.starts_with("--")) {
      opt.seed_files.emplace_back(arg);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: %s [--seconds S] [--iterations N] [--seed X] [--max-len L] [--artifacts DIR] SEED_FILE...\n",
                 argv[0]);
    return 2;
  }
  std::vector<Input> corpus;
  for (const auto& path : opt.seed_files) {
    if (!load_seeds(path, corpus)) {
      std::fprintf(stderr, "fuzz: cannot read seed file %s\n", path.c_str());
      return 2;
    }
  }
  if (corpus.empty()) corpus.push_back({});
  const std::size_t seeds = corpus.size();
  constexpr std::size_t kMaxCorpus = 20000;

  g_artifacts = opt.artifacts;
  __sanitizer_set_death_callback(dump_current);
  std::signal(SIGABRT, on_signal);
  std::signal(SIGSEGV, on_signal);
  std::signal(SIGFPE, on_signal);

  // The seeds themselves first, unmutated.
  Input input;
  for (std::size_t i = 0; i < seeds; ++i) {
    input = corpus[i];
    std::snprintf(g_name, sizeof g_name, "crash-seed-%zu", i);
    g_current = &input;
    (void)LLVMFuzzerTestOneInput(input.data(), input.size());
  }

  Rng rng(opt.seed);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t accepted = 0;
  std::uint64_t done = 0;
  for (; done < opt.iterations; ++done) {
    if ((done & 255) == 0) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed.count() >= opt.seconds) break;
    }
    input = corpus[rng.below(corpus.size())];
    mutate(input, rng, corpus, opt.max_len);
    std::snprintf(g_name, sizeof g_name, "crash-%llu", static_cast<unsigned long long>(done));
    g_current = &input;
    if (LLVMFuzzerTestOneInput(input.data(), input.size()) == 0) {
      ++accepted;
      // Once the corpus is full, accepted inputs replace earlier finds (never the seeds).
      if (corpus.size() < kMaxCorpus) {
        corpus.push_back(input);
      } else {
        corpus[seeds + rng.below(kMaxCorpus - seeds)] = input;
      }
    }
  }
  g_current = nullptr;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("fuzz: %llu inputs in %.1f s from %zu seeds, %llu decoded, corpus %zu, no findings\n",
              static_cast<unsigned long long>(done), elapsed.count(), seeds,
              static_cast<unsigned long long>(accepted), corpus.size());
  return 0;
}
