/*
 * Computes SHA-256 digests incrementally, picking for each compression call either a portable
 * block function or one built on the x86 SHA instructions. Sha256 keeps the chained state, a
 * partial block in buffer with its length in buffered, and the running byte count in total. update
 * feeds whole blocks straight to the chosen compressor and buffers the rest. finish pads and
 * appends the bit length through update, then writes the state out big-endian, and hex formats
 * that result. compressor makes the choice anew on every call, so the detail hooks that report or
 * override it act at once.
 */
#include "apk/sha256.hpp"

#include <atomic>
#include <cstring>

#include "apk/sha256_impl.hpp"

// The SHA instructions are reached through GCC/Clang target attributes; every other
// compiler or processor builds the portable code alone.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define APK_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace apk {

namespace {

// The 64 round constants: compress_portable uses one per round, and group<n> reads four at a time
// with an aligned 16-byte load, which is why the table is 16-byte aligned.
alignas(16) const std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const std::uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Compresses `blocks` consecutive 64-byte blocks into the state.
using Compress = void (*)(std::uint32_t* state, const unsigned char* data, std::uint64_t blocks);

// Set by detail::sha256_force_portable and read by compressor on each call, so a change applies
// from the next update or block, even partway through a hash.
std::atomic<bool> g_force_portable{false};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

// For each block, the 16 big-endian input words are expanded into a 64-word schedule, 64 rounds
// run on copies of the eight state words, and the results are added back into the state. Blocks
// chain, so their order matters; a blocks count of 0 leaves the state untouched.
void compress_portable(std::uint32_t* state, const unsigned char* data, std::uint64_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef APK_SHA256_X86

// Only the functions marked with this are compiled for SHA and SSE4.1, so the rest of the program
// runs on any processor; compressor hands them out only after processor_has_sha has said yes.
#define APK_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Rounds 4n to 4n+3 on the message group g[n % 4], two at a time through sha256rnds2, with the
// schedule work that rides along between them: group n+1 is finished, and msg1 starts group n+3
// in the slot of group n-1. Nothing is scheduled that no round uses, and the order is the one
// that keeps the round instructions' dependency chain fed: that chain alone sets the speed.
template <int n>
APK_SHA_TARGET inline void group(__m128i& abef, __m128i& cdgh, __m128i* g) {
  const __m128i msg =
      _mm_add_epi32(g[n % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * n)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
  // Only groups 4 to 15 need finishing: groups 0 to 3 are the block's own words, and msg1 started
  // each of the later ones three groups earlier.
  if constexpr (n >= 3 && n <= 14) {
    const __m128i next =
        _mm_add_epi32(g[(n + 1) % 4], _mm_alignr_epi8(g[n % 4], g[(n + 3) % 4], 4));
    g[(n + 1) % 4] = _mm_sha256msg2_epu32(next, g[n % 4]);
  }
  // The shuffle moves the upper two prepared words into the low lanes, where sha256rnds2 takes its
  // two round inputs.
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
  if constexpr (n >= 1 && n <= 12) g[(n + 3) % 4] = _mm_sha256msg1_epu32(g[(n + 3) % 4], g[n % 4]);
}

APK_SHA_TARGET void compress_sha_ni(std::uint32_t* state, const unsigned char* data,
                                    std::uint64_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions want the state as ABEF and CDGH; it stays so across all the blocks.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Vector names list lanes from high to low. state holds a to d in lanes 0 to 3, so a pair swap
  // gives cdab and a full reversal of the upper half gives efgh; their halves are then joined into
  // abef and cdgh.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_start = abef;
    const __m128i cdgh_start = cdgh;
    // The whole block is loaded and byte-swapped up front.
    const __m128i* in = reinterpret_cast<const __m128i*>(data);
    __m128i g[4] = {
        _mm_shuffle_epi8(_mm_loadu_si128(in + 0), swap),
        _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap),
        _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap),
        _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap),
    };
    group<0>(abef, cdgh, g);
    group<1>(abef, cdgh, g);
    group<2>(abef, cdgh, g);
    group<3>(abef, cdgh, g);
    group<4>(abef, cdgh, g);
    group<5>(abef, cdgh, g);
    group<6>(abef, cdgh, g);
    group<7>(abef, cdgh, g);
    group<8>(abef, cdgh, g);
    group<9>(abef, cdgh, g);
    group<10>(abef, cdgh, g);
    group<11>(abef, cdgh, g);
    group<12>(abef, cdgh, g);
    group<13>(abef, cdgh, g);
    group<14>(abef, cdgh, g);
    group<15>(abef, cdgh, g);
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  // This undoes the ABEF/CDGH arrangement, so state is back in a to h order and compress_portable
  // can continue from it if a later call switches compressor.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// SSSE3 and SSE4.1 are read from leaf 1 and the SHA flag from leaf 7, subleaf 0; an unsupported
// leaf counts as no hardware.
bool processor_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9);
  const bool sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}

#else

bool processor_has_sha() { return false; }

#endif

bool hardware_present() {
  // A function-local static, so the processor is queried once, on first use, and C++ guarantees
  // that initialisation happens once even across threads.
  static const bool present = processor_has_sha();
  return present;
}

Compress compressor() {
#ifdef APK_SHA256_X86
  if (hardware_present() && !g_force_portable.load(std::memory_order_relaxed))
    return compress_sha_ni;
#endif
  return compress_portable;
}

}  // namespace

namespace detail {

bool sha256_uses_hardware() { return compressor() != compress_portable; }

void sha256_force_portable(bool on) { g_force_portable.store(on, std::memory_order_relaxed); }

}  // namespace detail

Sha256::Sha256() { std::memcpy(state, kInitial, sizeof state); }

// total grows even when size is 0, because finish derives the length field from it. Between calls,
// buffered stays in 0..63. Example: with buffered 10 and size 100, 54 bytes fill the buffer and
// are compressed; the remaining 46 hold no whole block and become the new partial block.
void Sha256::update(const unsigned char* data, std::uint64_t size) {
  total += size;
  if (size == 0) return;
  const Compress compress = compressor();
  if (buffered > 0) {
    std::uint64_t take = 64 - buffered < size ? 64 - buffered : size;
    std::memcpy(buffer + buffered, data, take);
    buffered += take;
    data += take;
    size -= take;
    if (buffered < 64) return;
    compress(state, buffer, 1);
    buffered = 0;
  }
  // Whole blocks are compressed straight from the caller's bytes.
  std::uint64_t blocks = size / 64;
  if (blocks > 0) {
    compress(state, data, blocks);
    data += blocks * 64;
    size -= blocks * 64;
  }
  if (size > 0) {
    std::memcpy(buffer, data, size);
    buffered = size;
  }
}

// Compresses one 64-byte block straight into the state, leaving buffer, buffered and total
// untouched.
void Sha256::block(const unsigned char* data) { compressor()(state, data, 1); }

std::array<unsigned char, 32> Sha256::finish() {
  static const unsigned char padding[64] = {0x80};
  const std::uint64_t bits = total * 8;
  // bits was taken first because these padding updates add to total. Example: with 50 bytes
  // buffered, 6 padding bytes (0x80, then zeros) reach 56, and the 8-byte count completes one
  // block. With 60 buffered, 60 padding bytes reach 120, so two blocks follow.
  update(padding, buffered < 56 ? 56 - buffered : 120 - buffered);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(length, 8);

  std::array<unsigned char, 32> digest;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(state[i]);
  }
  return digest;
}

// Calls finish, so the object's state is consumed; each digest byte becomes two lower-case hex
// digits.
std::string Sha256::hex() {
  static const char digits[] = "0123456789abcdef";
  std::array<unsigned char, 32> digest = finish();
  std::string text(64, '0');
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  return text;
}

std::string sha256_hex(const unsigned char* data, std::uint64_t size) {
  Sha256 hash;
  hash.update(data, size);
  return hash.hex();
}

}  // namespace apk
