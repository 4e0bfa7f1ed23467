#pragma once

#include <memory>
#include <span>
#include <string>

namespace razoriv {

// Lower-case hexadecimal SHA-256 of the bytes (OpenSSL); empty if OpenSSL
// fails.
std::string sha256_hex(std::span<const unsigned char> bytes);

// The same digest taken piece by piece, for bytes that arrive over time.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const unsigned char> bytes);
  // Forgets every byte given so far: the digest of nothing again.
  void restart();
  // The digest of everything given to update(), as sha256_hex writes it;
  // empty if OpenSSL failed at any point. Ends the digest.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace razoriv
