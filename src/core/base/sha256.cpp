/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call or piece by piece, and writes the
 * digest as lower-case hexadecimal. The incremental form keeps its context and an ok flag in a
 * hidden State; a failed OpenSSL call clears the flag, later updates are then skipped, and the
 * result is empty.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

namespace razoriv {
namespace {

// Each byte gives two characters, high nibble first: 0xa7 becomes "a7".
std::string to_hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace

std::string sha256_hex(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return to_hex(digest, length);
}

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Default member initializers run in declaration order, so the context exists before it is
  // initialised here; a failed allocation or initialisation leaves ok false.
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes) {
  if (state_->ok && !bytes.empty()) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

void Sha256::restart() {
  state_->ok = state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    state_->ok = false;
    return {};
  }
  state_->ok = false;  // finished: a second call gives nothing
  return to_hex(digest, length);
}

}  // namespace razoriv
