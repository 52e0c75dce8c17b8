// The domain hash against libsodium's one-shot SHA-256 of the framed bytes, built here by hand:
// data lengths on both sides of SHA-256's 64-byte blocks and of its padding, behind prefixes that
// end inside a block, on a block boundary and past a whole block. Its two sources (libcrypto's
// SHA-256 from a library context of its own, libsodium's where libcrypto fails) against the same
// reference, and in fresh processes where OpenSSL is configured against SHA-256 (properties that
// deny it, an engine that replaces it) or cannot allocate. The known-answer vector sits with the
// identifiers (unit/core/ids_test.cc).
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/domain_hash.h"
#include "crypto/domain_hash_internal.h"
#include "support/hex.h"

namespace ostrel::crypto {
namespace {

using testing::to_hex;

void append_framed(std::vector<std::uint8_t>& out, std::string_view part) {
  const std::uint64_t n = part.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), part.begin(), part.end());
}

// SHA-256 of "ostrel.hash.v1", the tag and the data, each behind its big-endian 64-bit length.
std::string reference_hex(std::string_view tag, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> framed;
  append_framed(framed, "ostrel.hash.v1");
  append_framed(framed, tag);
  append_framed(framed, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), framed.data(), framed.size());
  return to_hex(digest);
}

// Bytes that differ from position to position, so a part cut short or shifted changes the hash.
std::vector<std::uint8_t> data_of(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

// With this tag the framing before the data fills exactly one block, so the data lengths below
// fall on the whole message's block and padding boundaries.
constexpr std::string_view kOneBlockTag = "ostrel.one-block-prefix.v1";
static_assert(8 + 14 + 8 + kOneBlockTag.size() + 8 == 64);

TEST(DomainHash, MatchesSha256OfTheFramedPartsAroundBlockBoundaries) {
  const std::string long_tag(100, 't');
  struct Tag {
    const char* name;
    std::string_view tag;
  };
  const Tag tags[] = {
      {"empty tag (prefix ends inside the first block)", ""},
      {"record tag", "ostrel.record-hash.v1"},
      {"prefix of exactly one block", kOneBlockTag},
      {"tag across a block boundary", long_tag},
  };
  const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000};
  for (const Tag& t : tags) {
    for (const std::size_t n : lengths) {
      const auto data = data_of(n);
      EXPECT_EQ(to_hex(domain_hash(t.tag, data).bytes), reference_hex(t.tag, data)) << t.name << ", " << n
                                                                                    << " data bytes";
    }
  }
}

// Threads hashing at once each get their own digest: no hashing state is shared between them.
TEST(DomainHash, ConcurrentCallersGetTheirOwnDigests) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10000;
  std::atomic<int> wrong{0};
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &wrong, &start] {
        const auto data = data_of(100 + 150 * static_cast<std::size_t>(t));
        const std::string tag = "ostrel.thread-" + std::to_string(t);
        const std::string want = reference_hex(tag, data);
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
          if (to_hex(domain_hash(tag, data).bytes) != want) wrong.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

// Libcrypto's SHA-256 and libsodium's give the framing's digest on every input. The fallback runs
// only where libcrypto fails, so a fault in it would show nowhere else.
TEST(DomainHashSources, LibcryptoAndLibsodiumBothGiveTheFramingsDigest) {
  struct Case {
    const char* name;
    std::string tag;
    std::size_t n;
  };
  const Case cases[] = {
      {"empty tag and data", "", 0},
      {"a record's size", "ostrel.record-hash.v1", 600},
      {"data ending just before the padding's length would not fit", std::string(kOneBlockTag), 55},
      {"data ending where the length no longer fits", std::string(kOneBlockTag), 56},
      {"data ending one byte short of a block", std::string(kOneBlockTag), 63},
      {"data ending on a block boundary", std::string(kOneBlockTag), 64},
      {"data one byte into a block", std::string(kOneBlockTag), 65},
      {"a tag across a block boundary", std::string(100, 't'), 1},
      {"a file's size, past a megabyte", "ostrel.file.v1", (std::size_t{1} << 20) + 3},
  };
  for (const Case& c : cases) {
    const auto data = data_of(c.n);
    const std::string want = reference_hex(c.tag, data);
    const std::optional<HashValue> libcrypto = domain_hash_libcrypto(c.tag, data);
    ASSERT_TRUE(libcrypto.has_value()) << c.name;
    EXPECT_EQ(to_hex(libcrypto->bytes), want) << c.name;
    EXPECT_EQ(to_hex(domain_hash_libsodium(c.tag, data).bytes), want) << c.name;
  }
}

// ---- in fresh processes ----
// Each case runs in a child that executes this test binary again (gtest's "threadsafe" death-test
// style), so OpenSSL has done nothing before the case sets it up. A check that fails prints what
// it found and ends the child with status 1.

void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(1);
}

enum class Libcrypto { kWorks, kFails, kEither };

// domain_hash gives the framing's digest, libcrypto's source works or fails as `expected` says,
// and this thread's OpenSSL error queue is left empty.
void require_right_digest(const std::string& step, Libcrypto expected) {
  const std::string tag = "ostrel.child.v1";
  const auto data = data_of(300);
  const std::string want = reference_hex(tag, data);
  require(to_hex(domain_hash(tag, data).bytes) == want, step + ": domain_hash gave the wrong digest");
  const std::optional<HashValue> libcrypto = domain_hash_libcrypto(tag, data);
  if (libcrypto) require(to_hex(libcrypto->bytes) == want, step + ": libcrypto gave the wrong digest");
  if (expected == Libcrypto::kWorks) require(libcrypto.has_value(), step + ": libcrypto failed");
  if (expected == Libcrypto::kFails) require(!libcrypto.has_value(), step + ": libcrypto did not fail");
  require(ERR_peek_error() == 0, step + ": errors were left in OpenSSL's error queue");
}

// The process-wide default context no longer gives SHA-256: the configuration took hold.
void require_default_context_refuses_sha256() {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const bool refused = md == nullptr;
  EVP_MD_free(md);
  ERR_clear_error();
  require(refused, "OpenSSL's default context still gives SHA-256: the setting did not take hold");
}

// The process-wide default context's SHA-256 is the zero engine's: the engine took hold.
void require_default_context_sha256_is_the_engines() {
  constexpr std::string_view kInput = "abc";
  std::array<std::uint8_t, 32> digest;
  digest.fill(0xff);
  unsigned int written = 0;
  const bool ok = EVP_Digest(kInput.data(), kInput.size(), digest.data(), &written, EVP_sha256(), nullptr) == 1;
  ERR_clear_error();
  require(ok && written == digest.size() && digest == std::array<std::uint8_t, 32>{},
          "OpenSSL's default context does not give the engine's SHA-256: the engine did not take hold");
}

// Names a file holding `text` in OPENSSL_CONF, which OpenSSL reads at its first use of the default
// context. The file lives in memory and goes with the process, however the case ends.
void use_openssl_conf(std::string_view text) {
  const int fd = ::memfd_create("ostrel-openssl-conf", 0);
  require(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
          "cannot write the configuration file");
  ::setenv("OPENSSL_CONF", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
}

// Default properties asking for a FIPS provider, and no FIPS provider.
constexpr std::string_view kFipsOnlyConf =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "alg_section = algorithms\n"
    "[algorithms]\n"
    "default_properties = fips=yes\n";

// Default properties that do not parse, with the diagnostics that make the failure queue errors.
constexpr std::string_view kFailingConf =
    "config_diagnostics = 1\n"
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "alg_section = algorithms\n"
    "[algorithms]\n"
    "default_properties = ?not a property\n";

// Loads the test engine whose SHA-256 gives zeros (zero_sha256_engine.cc) and sets it as the
// default for every digest it has.
std::string zero_sha256_engine_conf() {
  return std::string("openssl_conf = openssl_init\n"
                     "[openssl_init]\n"
                     "engines = engines\n"
                     "[engines]\n"
                     "zero_sha256 = zero_sha256_engine\n"
                     "[zero_sha256_engine]\n"
                     "dynamic_path = ") +
         OSTREL_ZERO_SHA256_ENGINE +
         "\n"
         "default_algorithms = DIGESTS\n"
         "init = 1\n";
}

// OpenSSL's allocator for the cases that starve it: every allocation fails while set.
std::atomic<bool> refuse_allocations{false};
void* refusing_malloc(std::size_t n, const char*, int) { return refuse_allocations ? nullptr : std::malloc(n); }
void* refusing_realloc(void* p, std::size_t n, const char*, int) {
  return refuse_allocations ? nullptr : std::realloc(p, n);
}
void plain_free(void* p, const char*, int) { std::free(p); }
void install_refusing_allocator() {
  require(CRYPTO_set_mem_functions(refusing_malloc, refusing_realloc, plain_free) == 1,
          "OpenSSL allocated before the test could replace its allocator");
}

TEST(DomainHashSources, ConfiguredOrStarvedLibcryptoNeverEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*run)();
  };
  const Case cases[] = {
      {"the default context's default properties ask for fips=yes",
       [] {
         require(EVP_set_default_properties(nullptr, "fips=yes") == 1, "cannot set the default properties");
         require_default_context_refuses_sha256();
         require_right_digest("hashing", Libcrypto::kWorks);
       }},
      {"OPENSSL_CONF asks for fips=yes with no FIPS provider, read at the first hash",
       [] {
         use_openssl_conf(kFipsOnlyConf);
         require_right_digest("the first hash", Libcrypto::kWorks);
         require_default_context_refuses_sha256();
         require_right_digest("hashing after the default context refused", Libcrypto::kWorks);
       }},
      {"OPENSSL_CONF fails to load, with diagnostics on",
       [] {
         use_openssl_conf(kFailingConf);
         require_right_digest("the first hash", Libcrypto::kWorks);
       }},
      {"OPENSSL_CONF sets an engine for SHA-256, read at the first hash",
       [] {
         use_openssl_conf(zero_sha256_engine_conf());
         require_right_digest("the first hash", Libcrypto::kFails);
         require_default_context_sha256_is_the_engines();
         require_right_digest("hashing after the engine gave its digest", Libcrypto::kFails);
       }},
      {"OPENSSL_CONF sets an engine for SHA-256, read before the first hash",
       [] {
         use_openssl_conf(zero_sha256_engine_conf());
         require_default_context_sha256_is_the_engines();
         require_right_digest("the first hash", Libcrypto::kFails);
       }},
      {"libcrypto cannot allocate anything",
       [] {
         install_refusing_allocator();
         refuse_allocations = true;
         require_right_digest("hashing", Libcrypto::kFails);
       }},
      {"allocations fail after the first hash, then succeed again",
       [] {
         install_refusing_allocator();
         require_right_digest("the first hash", Libcrypto::kWorks);
         refuse_allocations = true;
         // Whether initialising this thread's context allocates depends on OpenSSL's version.
         require_right_digest("hashing while allocations fail", Libcrypto::kEither);
         std::thread([] {
           require_right_digest("a new thread's first hash while allocations fail", Libcrypto::kFails);
           refuse_allocations = false;
           require_right_digest("the new thread once allocations succeed", Libcrypto::kWorks);
         }).join();
         require_right_digest("hashing once allocations succeed", Libcrypto::kWorks);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          c.run();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace ostrel::crypto
