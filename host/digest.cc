#include "host/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

bool Sha256Hex(std::string_view bytes, std::string* out) {
  // No configuration file is read: a digest needs none, and opening one
  // would take a closed standard stream's descriptor.
  static const bool initialised =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  if (!initialised) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return false;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * length, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  *out = std::move(hex);
  return true;
}
