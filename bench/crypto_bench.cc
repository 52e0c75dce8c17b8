// Costs of the crypto layer per call: identity derivation, framed signing and verification, HPKE
// sealing and opening of a 32-byte content key, and the domain hash over record-sized and
// file-sized inputs next to other SHA-256 implementations of the same framing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/domain_hash.h"
#include "crypto/domain_hash_internal.h"
#include "crypto/hpke.h"
#include "crypto/identity.h"
#include "crypto/signing.h"

namespace ostrel::crypto {
namespace {

const std::vector<std::uint8_t> kSeed(32, 0x42);
const std::vector<std::uint8_t> kMessage(512, 0x17);
const std::vector<std::uint8_t> kContentKey(32, 0x99);
const std::vector<std::uint8_t> kContext(120, 0x05);

void BM_IdentityFromSeed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Identity::from_seed(kSeed));
}
BENCHMARK(BM_IdentityFromSeed);

void BM_Sign(benchmark::State& state) {
  const Identity id = *Identity::from_seed(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(id.sign(kSignedRecordPurpose, kMessage));
}
BENCHMARK(BM_Sign);

void BM_VerifySignature(benchmark::State& state) {
  const Identity id = *Identity::from_seed(kSeed);
  const auto sig = id.sign(kSignedRecordPurpose, kMessage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify_signature(kSignedRecordPurpose, id.signing_public_key, kMessage, sig));
  }
}
BENCHMARK(BM_VerifySignature);

void BM_HpkeSeal(benchmark::State& state) {
  const Identity id = *Identity::from_seed(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(hpke::seal(id.hpke_public_key, kContext, kContext, kContentKey));
}
BENCHMARK(BM_HpkeSeal);

void BM_HpkeOpen(benchmark::State& state) {
  const Identity id = *Identity::from_seed(kSeed);
  const auto sealed = *hpke::seal(id.hpke_public_key, kContext, kContext, kContentKey);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hpke::open(sealed.encapsulated_key, id.keys.hpke_private_key, kContext, kContext,
                                        sealed.ciphertext));
  }
}
BENCHMARK(BM_HpkeOpen);

// ---- the domain hash ----
// The library's domain hash (libcrypto's SHA-256 fetched once from a library context of its own,
// one digest context per thread) next to other SHA-256 implementations of the same framing, each
// checked against the library's digest first: libsodium's portable code, which the library used
// before and falls back to where libcrypto fails; OpenSSL initialised with EVP_sha256(), which
// OpenSSL 3 looks up again at every initialisation; OpenSSL's one-shot EVP_Digest over a framed
// copy. The last two use OpenSSL's default context, which a configuration file (OPENSSL_CONF) can
// deny SHA-256: they are then reported as failed, not run.

constexpr std::string_view kRecordTag = "ostrel.record-hash.v1";

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::optional<HashValue> evp_implicit_domain_hash(std::string_view tag, std::span<const std::uint8_t> data) {
  thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> owned(EVP_MD_CTX_new());
  EVP_MD_CTX* const ctx = owned.get();
  std::array<std::uint8_t, 32> out;
  auto update = [ctx](const void* p, std::size_t n) { return EVP_DigestUpdate(ctx, p, n) == 1; };
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  frame_parts(tag, data, update) && EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
  if (!ok) return std::nullopt;
  return HashValue(std::span<const std::uint8_t>(out));
}

std::optional<HashValue> evp_one_shot_domain_hash(std::string_view tag, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> framed;
  framed.reserve(3 * 8 + std::string_view("ostrel.hash.v1").size() + tag.size() + data.size());
  frame_parts(tag, data, [&framed](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    framed.insert(framed.end(), b, b + n);
    return true;
  });
  std::array<std::uint8_t, 32> out;
  if (EVP_Digest(framed.data(), framed.size(), out.data(), nullptr, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return HashValue(std::span<const std::uint8_t>(out));
}

template <class Hash>
void run_domain_hash(benchmark::State& state, Hash hash) {
  const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
  const std::optional<HashValue> first = hash(kRecordTag, data);
  if (!first) {
    state.SkipWithError("failed");
    return;
  }
  if (*first != domain_hash(kRecordTag, data)) {
    state.SkipWithError("differs from the library's domain hash");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(hash(kRecordTag, data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DomainHash(benchmark::State& state) { run_domain_hash(state, domain_hash); }
void BM_DomainHashSodium(benchmark::State& state) { run_domain_hash(state, domain_hash_libsodium); }
void BM_DomainHashEvpImplicit(benchmark::State& state) { run_domain_hash(state, evp_implicit_domain_hash); }
void BM_DomainHashEvpOneShot(benchmark::State& state) { run_domain_hash(state, evp_one_shot_domain_hash); }

// Records of 300, 600 (a generated vault's average) and 2,000 bytes, and a 16 MiB file.
void domain_hash_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {300, 600, 2000, 16 << 20}) b->Arg(n);
}
BENCHMARK(BM_DomainHash)->Apply(domain_hash_sizes);
BENCHMARK(BM_DomainHashSodium)->Apply(domain_hash_sizes);
BENCHMARK(BM_DomainHashEvpImplicit)->Apply(domain_hash_sizes);
BENCHMARK(BM_DomainHashEvpOneShot)->Apply(domain_hash_sizes);

}  // namespace
}  // namespace ostrel::crypto
