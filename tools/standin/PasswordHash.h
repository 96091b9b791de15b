#pragma once
// Password storage for the stand-in service: PBKDF2-HMAC-SHA256 with a random
// per-user salt, written as one self-describing text
//
//   pbkdf2-sha256$ITERATIONS$SALT-HEX$HASH-HEX
//
// so the iteration count can be raised later without invalidating stored users.
// Passwords themselves are never stored, logged or returned.
#include <string>
#include <string_view>

namespace standin {

inline constexpr int kPbkdf2Iterations = 210000;
inline constexpr std::string_view kHashScheme = "pbkdf2-sha256";

// A fresh salted hash of the password. Throws std::runtime_error when the
// system's random source or the key derivation fails.
std::string HashPassword(std::string_view password, int iterations = kPbkdf2Iterations);

// True when the password matches the stored hash text. A malformed hash text
// never matches. The comparison of the derived keys takes constant time.
bool VerifyPassword(std::string_view password, std::string_view storedHash);

// Spends the time of one verification without any stored hash, so that a
// sign-in with an unknown user name takes as long as one with a wrong password.
void SpendVerificationTime(std::string_view password);

} // namespace standin
