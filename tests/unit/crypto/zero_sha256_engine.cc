// An OpenSSL engine whose SHA-256 gives 32 zero bytes for any input, so a digest it reaches is
// plainly not SHA-256. Built as a module that only the domain hash's tests load, through the
// "dynamic" engine an OPENSSL_CONF names; never linked into anything.
#define OPENSSL_SUPPRESS_DEPRECATED  // engines and EVP_MD_meth_* exist only as deprecated API

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kEngineId = "ostrel-zero-sha256";
constexpr int kDigestBytes = 32;

EVP_MD* zero_sha256 = nullptr;

int zero_init(EVP_MD_CTX*) { return 1; }
int zero_update(EVP_MD_CTX*, const void*, std::size_t) { return 1; }
int zero_final(EVP_MD_CTX*, unsigned char* md) {
  std::memset(md, 0, kDigestBytes);
  return 1;
}

// The engine's digest table: SHA-256 only.
int digests(ENGINE*, const EVP_MD** digest, const int** nids, int nid) {
  static const int kNids[] = {NID_sha256};
  if (digest == nullptr) {
    *nids = kNids;
    return 1;
  }
  *digest = nid == NID_sha256 ? zero_sha256 : nullptr;
  return *digest != nullptr ? 1 : 0;
}

int destroy(ENGINE*) {
  EVP_MD_meth_free(zero_sha256);
  zero_sha256 = nullptr;
  return 1;
}

int bind(ENGINE* e, const char* id) {
  if (id != nullptr && std::strcmp(id, kEngineId) != 0) return 0;
  zero_sha256 = EVP_MD_meth_new(NID_sha256, NID_undef);
  if (zero_sha256 == nullptr || EVP_MD_meth_set_result_size(zero_sha256, kDigestBytes) != 1 ||
      EVP_MD_meth_set_input_blocksize(zero_sha256, 64) != 1 ||
      // EVP installs a legacy digest's update function only for one that has a state.
      EVP_MD_meth_set_app_datasize(zero_sha256, sizeof(std::uint64_t)) != 1 ||
      EVP_MD_meth_set_init(zero_sha256, zero_init) != 1 ||
      EVP_MD_meth_set_update(zero_sha256, zero_update) != 1 || EVP_MD_meth_set_final(zero_sha256, zero_final) != 1 ||
      ENGINE_set_id(e, kEngineId) != 1 || ENGINE_set_name(e, "SHA-256 that gives zeros (tests only)") != 1 ||
      ENGINE_set_digests(e, digests) != 1 || ENGINE_set_destroy_function(e, destroy) != 1) {
    destroy(e);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {
IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(bind)
}
