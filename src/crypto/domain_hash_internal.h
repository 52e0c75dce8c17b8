// The domain hash's two sources of SHA-256 and the framing they share, exposed for tests and
// benchmarks; the vault calls only domain_hash.h, which takes libcrypto's and, where libcrypto
// cannot supply it, libsodium's. Both give the same digest. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ids/identifiers.h"

namespace ostrel::crypto {

// The bytes domain_hash hashes: "ostrel.hash.v1", the tag and the data, each behind its length as
// a 64-bit big-endian integer. They are fed to `update(const void*, std::size_t) -> bool` piece
// by piece, in order, until one returns false; true when every piece went in.
template <class Update>
bool frame_parts(std::string_view tag, std::span<const std::uint8_t> data, Update&& update) {
  static constexpr std::string_view kDomain = "ostrel.hash.v1";
  auto part = [&update](const void* p, std::size_t n) {
    std::array<std::uint8_t, 8> len;
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (56 - 8 * i));
    return update(static_cast<const void*>(len.data()), len.size()) && update(p, n);
  };
  return part(kDomain.data(), kDomain.size()) && part(tag.data(), tag.size()) && part(data.data(), data.size());
}

// domain_hash from libcrypto, fetched from a library context of the module's own with the default
// provider loaded: no configuration file (OPENSSL_CONF) and nothing done to OpenSSL's default
// context changes which SHA-256 that is. An engine for SHA-256 in OpenSSL's process-wide table
// would still replace it at every initialisation, so where one is there at the first hash
// (OPENSSL_CONF's engines are registered by then) this gives nothing, for good; one that other
// code in the process registers later does replace it. Nothing also when libcrypto fails (a
// context, the provider or SHA-256 that cannot be had, an allocation or a digest call that
// fails); the errors it queued are cleared.
std::optional<HashValue> domain_hash_libcrypto(std::string_view tag, std::span<const std::uint8_t> data);

// domain_hash from libsodium's portable SHA-256, which cannot fail.
HashValue domain_hash_libsodium(std::string_view tag, std::span<const std::uint8_t> data);

}  // namespace ostrel::crypto
