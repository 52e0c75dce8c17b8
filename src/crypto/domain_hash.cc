// OpenSSL 3.0 declares its engine calls only as deprecated API.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/domain_hash.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <array>
#include <optional>
#include <tuple>

#include "crypto/domain_hash_internal.h"

// SHA-256 comes from OpenSSL's libcrypto, which uses the CPU's SHA instructions where there are
// some: about four times libsodium's portable code on a record (bench/crypto_bench.cc), and the
// domain hash runs over every record at every open. Where libcrypto cannot supply it, or an
// OpenSSL engine would supply it instead, libsodium's SHA-256 gives the same digest, so the domain
// hash never fails. Every other primitive stays with libsodium.
namespace ostrel::crypto {
namespace {

// A library context of our own rather than OpenSSL's process-wide default one: the default
// context reads OPENSSL_CONF on first use, and a configuration there (default properties asking
// for a FIPS provider, say) can leave it without SHA-256; a fresh context reads no file.
// Made and fetched once, on the first hash, and kept for the life of the process: initialising
// with EVP_sha256() instead makes OpenSSL look the implementation up again every time, which
// costs about as much as hashing 300 bytes. Null when any step fails or an engine serves SHA-256
// (below), and then for good.
struct Libcrypto {
  OSSL_LIB_CTX* library = nullptr;
  EVP_MD* sha256 = nullptr;
};

// Every digest initialisation asks OpenSSL's engine table for a SHA-256 engine, and the first in
// the process loads OPENSSL_CONF into the default context for it (the properties and providers it
// sets stay there). One initialisation here, inside the error mark, lets that happen once, and
// whatever loading the file queued (a broken file with config_diagnostics set, say) is dropped
// with the rest.
bool initialises(const EVP_MD* md) {
  EVP_MD_CTX* const probe = EVP_MD_CTX_new();
  const bool ok = probe != nullptr && EVP_DigestInit_ex(probe, md, nullptr) == 1;
  EVP_MD_CTX_free(probe);
  return ok;
}

// An engine found there takes the initialisation over, whatever library context the digest came
// from (OpenSSL 3.0's legacy path); an engines section in OPENSSL_CONF with default_algorithms =
// DIGESTS or ALL registers one. Asked once, after the probe has loaded the file: where an engine
// serves SHA-256, libcrypto is not used. One that other code in the process registers after the
// first hash is not seen, and gives this digest from its next initialisation on: nothing public
// keeps an initialisation from asking the table, and asking it ourselves before every hash would
// take OpenSSL's engine lock wherever the table exists and still leave a window.
bool engine_serves_sha256() {
  ENGINE* const engine = ENGINE_get_digest_engine(NID_sha256);
  if (engine == nullptr) return false;
  ENGINE_finish(engine);
  return true;
}

Libcrypto load_libcrypto() {
  ERR_set_mark();
  Libcrypto out;
  out.library = OSSL_LIB_CTX_new();
  if (out.library != nullptr && OSSL_PROVIDER_load(out.library, "default") != nullptr) {
    out.sha256 = EVP_MD_fetch(out.library, "SHA256", nullptr);
    if (out.sha256 != nullptr && (!initialises(out.sha256) || engine_serves_sha256())) {
      EVP_MD_free(out.sha256);
      out.sha256 = nullptr;
    }
  }
  if (out.sha256 == nullptr) {
    OSSL_LIB_CTX_free(out.library);
    out.library = nullptr;
  }
  ERR_pop_to_mark();
  return out;
}

const EVP_MD* libcrypto_sha256() {
  static const Libcrypto libcrypto = load_libcrypto();
  return libcrypto.sha256;
}

// One digest context per thread, initialised again for every hash rather than made anew. One
// that could not be allocated is tried again at the thread's next hash.
class ThreadContext {
 public:
  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() { EVP_MD_CTX_free(ctx_); }

  EVP_MD_CTX* get() {
    if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
    return ctx_;
  }

 private:
  EVP_MD_CTX* ctx_ = nullptr;
};

// A failure leaves nothing in this thread's OpenSSL error queue for other users of libcrypto in
// the process (the interpreter's hashlib and ssl read it) to take for their own.
[[gnu::cold, gnu::noinline]] bool libcrypto_failed() {
  ERR_clear_error();
  return false;
}

using Digest = std::array<std::uint8_t, 32>;

// Writes libcrypto's digest of the framing to `out`; false when libcrypto fails.
bool libcrypto_digest(std::string_view tag, std::span<const std::uint8_t> data, Digest& out) {
  const EVP_MD* const md = libcrypto_sha256();
  if (md == nullptr) return false;
  thread_local ThreadContext context;
  EVP_MD_CTX* const ctx = context.get();
  if (ctx == nullptr) return libcrypto_failed();
  auto update = [ctx](const void* p, std::size_t n) { return EVP_DigestUpdate(ctx, p, n) == 1; };
  unsigned int written = 0;
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || !frame_parts(tag, data, update) ||
      EVP_DigestFinal_ex(ctx, out.data(), &written) != 1 || written != out.size()) {
    return libcrypto_failed();
  }
  return true;
}

void libsodium_digest(std::string_view tag, std::span<const std::uint8_t> data, Digest& out) {
  static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Digest>);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  frame_parts(tag, data, [&st](const void* p, std::size_t n) {
    crypto_hash_sha256_update(&st, static_cast<const unsigned char*>(p), n);
    return true;
  });
  crypto_hash_sha256_final(&st, out.data());
}

}  // namespace

std::optional<HashValue> domain_hash_libcrypto(std::string_view tag, std::span<const std::uint8_t> data) {
  Digest out;
  if (!libcrypto_digest(tag, data, out)) return std::nullopt;
  return HashValue(std::span<const std::uint8_t>(out));
}

HashValue domain_hash_libsodium(std::string_view tag, std::span<const std::uint8_t> data) {
  Digest out;
  libsodium_digest(tag, data, out);
  return HashValue(std::span<const std::uint8_t>(out));
}

HashValue domain_hash(std::string_view tag, std::span<const std::uint8_t> data) {
  Digest out;
  if (!libcrypto_digest(tag, data, out)) libsodium_digest(tag, data, out);
  return HashValue(std::span<const std::uint8_t>(out));
}

}  // namespace ostrel::crypto
