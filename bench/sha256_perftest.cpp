// SHA-256 throughput, and the toolkit's digest beside OpenSSL's EVP SHA-256 in this process on
// the same bytes read the same way: a 256 MiB buffer that comes from memory, and a 16 KiB
// buffer hashed again and again, which stays in the processor's cache.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "apk/sha256.hpp"
#include "apk/sha256_impl.hpp"

namespace {

constexpr std::size_t kLarge = std::size_t(256) << 20;
constexpr std::size_t kCached = std::size_t(16) << 10;

const std::vector<unsigned char>& data() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> out(kLarge);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = 0; i < out.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int b = 0; b < 8; ++b) out[i + b] = static_cast<unsigned char>(x >> (8 * b));
    }
    return out;
  }();
  return bytes;
}

const char* label() {
  return apk::detail::sha256_uses_hardware() ? "sha instructions"
                                             : "portable: this processor has no SHA instructions";
}

// OpenSSL's digest with its method fetched once and its context reused, so that each digest
// costs what ours costs: set-up, the blocks, the padding.
class Evp {
 public:
  Evp() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~Evp() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Evp(const Evp&) = delete;
  Evp& operator=(const Evp&) = delete;

  bool ok() const { return md_ && ctx_; }
  bool digest(const unsigned char* bytes, std::size_t size, unsigned char* out) {
    unsigned int length = 0;
    return EVP_DigestInit_ex(ctx_, md_, nullptr) == 1 && EVP_DigestUpdate(ctx_, bytes, size) == 1 &&
           EVP_DigestFinal_ex(ctx_, out, &length) == 1;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

std::array<unsigned char, 32> ours(const unsigned char* bytes, std::size_t size) {
  apk::Sha256 hash;
  hash.update(bytes, size);
  return hash.finish();
}

void BM_Sha256Hex(benchmark::State& state) {
  const auto& bytes = data();
  for (auto _ : state) benchmark::DoNotOptimize(apk::sha256_hex(bytes.data(), bytes.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
  state.SetLabel(label());
}
BENCHMARK(BM_Sha256Hex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256HexPortable(benchmark::State& state) {
  const auto& bytes = data();
  apk::detail::sha256_force_portable(true);
  for (auto _ : state) benchmark::DoNotOptimize(apk::sha256_hex(bytes.data(), bytes.size()));
  apk::detail::sha256_force_portable(false);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_Sha256HexPortable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslEvpSha256(benchmark::State& state) {
  const auto& bytes = data();
  Evp evp;
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    if (!evp.ok() || !evp.digest(bytes.data(), bytes.size(), out)) {
      state.SkipWithError("OpenSSL's SHA-256 failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
BENCHMARK(BM_OpensslEvpSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both digests over the same 256 MiB in each iteration, in alternating order so that the
// machine's load and the caches weigh on them alike; the argument is the buffer size, hashed
// over and over until 256 MiB have passed. "ratio" is OpenSSL's time over ours (at least 1 means
// ours is as fast or faster); "ratio_best" compares the fastest iteration of each, which a busy
// machine disturbs least. The digests are checked to agree.
void BM_Sha256AgainstOpenssl(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  const unsigned char* bytes = data().data();
  const std::size_t rounds = kLarge / size;
  Evp evp;
  if (!evp.ok()) {
    state.SkipWithError("OpenSSL has no SHA-256");
    return;
  }
  double mine = 0, theirs = 0, mine_best = 1e9, theirs_best = 1e9;
  bool ours_first = true;
  for (auto _ : state) {
    std::array<unsigned char, 32> a{};
    unsigned char b[EVP_MAX_MD_SIZE] = {};
    bool agreed = true;
    const auto run_ours = [&] {
      const auto t = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < rounds; ++i) a = ours(bytes, size);
      const double s = seconds_since(t);
      mine += s;
      mine_best = std::min(mine_best, s);
    };
    const auto run_theirs = [&] {
      const auto t = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < rounds; ++i) agreed = evp.digest(bytes, size, b) && agreed;
      const double s = seconds_since(t);
      theirs += s;
      theirs_best = std::min(theirs_best, s);
    };
    if (ours_first) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
    ours_first = !ours_first;
    if (!agreed || !std::equal(a.begin(), a.end(), b)) {
      state.SkipWithError("the two digests differ");
      return;
    }
  }
  const double n = double(state.iterations());
  state.counters["ours_GBps"] = n * double(kLarge) / mine / 1e9;
  state.counters["openssl_GBps"] = n * double(kLarge) / theirs / 1e9;
  state.counters["ratio"] = theirs / mine;
  state.counters["ratio_best"] = theirs_best / mine_best;
  state.SetLabel(label());
}
BENCHMARK(BM_Sha256AgainstOpenssl)
    ->Arg(kLarge)
    ->Arg(kCached)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
