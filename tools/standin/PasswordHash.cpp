/*
 * Produces and checks password hash strings made of four '$'-separated fields, using OpenSSL's
 * PBKDF2 with SHA-256. HashPassword draws a random salt, derives a 32-byte key, and writes the
 * scheme, the iteration count and the salt and key in hex. VerifyPassword parses such a string
 * with ParseHash, derives again with the stored salt and count, and compares in constant time.
 * SpendVerificationTime runs VerifyPassword against a hash that is made once per process.
 */
#include "PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace standin {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
// Bounds for the iteration count read back from storage.
constexpr long kMinIterations = 100000;
// HashPassword checks the same bounds, so any count it writes can be parsed back.
constexpr long kMaxIterations = 10000000;

std::string ToHex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0xa5 becomes "a5".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

// Accepts lowercase only, matching ToHex; an uppercase digit makes a stored hash malformed.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool FromHex(std::string_view hex, std::vector<unsigned char>& out)
{
    // An empty field is refused, so a parsed salt or key always has at least one byte.
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool Derive(std::string_view password, const unsigned char* salt, std::size_t saltSize, int iterations,
            unsigned char* key, std::size_t keySize)
{
    // Sizes are narrowed to int for the OpenSSL call; only a return of 1 counts as success.
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                             iterations, EVP_sha256(), static_cast<int>(keySize), key)
        == 1;
}

struct TParsedHash {
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> key;
};

bool ParseHash(std::string_view text, TParsedHash& parsed)
{
    std::array<std::string_view, 4> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first three fields end at a '$' and the fourth runs to the end of the text. A
        // missing separator fails here, and any extra '$' lands in the fourth field, which is
        // refused below.
        const std::size_t end = i + 1 < parts.size() ? text.find('$', start) : text.size();
        if (end == std::string_view::npos)
            return false;
        parts[i] = text.substr(start, end - start);
        start = end + 1;
    }
    if (parts[0] != kHashScheme || parts[3].find('$') != std::string_view::npos)
        return false;
    long iterations = 0;
    const auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // from_chars must consume the whole field, so "210000x" is refused, as is a count outside the
    // bounds.
    if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations < kMinIterations
        || iterations > kMaxIterations)
        return false;
    parsed.iterations = static_cast<int>(iterations);
    // The key must be exactly 32 bytes, so the CRYPTO_memcmp in VerifyPassword compares equal
    // lengths; the salt only has to be non-empty lowercase hex.
    return FromHex(parts[2], parsed.salt) && FromHex(parts[3], parsed.key) && parsed.key.size() == kKeyBytes;
}

} // namespace

std::string HashPassword(std::string_view password, int iterations)
{
    if (iterations < kMinIterations || iterations > kMaxIterations)
        throw std::runtime_error("password hashing: iteration count out of range");
    std::array<unsigned char, kSaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("password hashing: no random salt available");
    std::array<unsigned char, kKeyBytes> key{};
    if (!Derive(password, salt.data(), salt.size(), iterations, key.data(), key.size()))
        throw std::runtime_error("password hashing: key derivation failed");
    std::string out(kHashScheme);
    out += '$';
    out += std::to_string(iterations);
    out += '$';
    out += ToHex(salt.data(), salt.size());
    out += '$';
    out += ToHex(key.data(), key.size());
    // The derived key is wiped from the stack once it has been written out as hex.
    OPENSSL_cleanse(key.data(), key.size());
    return out;
}

bool VerifyPassword(std::string_view password, std::string_view storedHash)
{
    TParsedHash parsed;
    if (!ParseHash(storedHash, parsed))
        return false;
    std::array<unsigned char, kKeyBytes> key{};
    if (!Derive(password, parsed.salt.data(), parsed.salt.size(), parsed.iterations, key.data(), key.size()))
        return false;
    // CRYPTO_memcmp takes the same time wherever the keys differ, so timing does not reveal how
    // much of the key matched.
    const bool same = CRYPTO_memcmp(key.data(), parsed.key.data(), key.size()) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    return same;
}

// The first call also pays for building the dummy hash; later calls cost one derivation each. C++
// initializes the static only once, even when several threads make the first call together.
void SpendVerificationTime(std::string_view password)
{
    // A hash made once per process; whatever password is given, it does not match
    // in any way that matters, and the caller treats the sign-in as failed.
    static const std::string dummy = HashPassword("stand-in timing equaliser");
    (void)VerifyPassword(password, dummy);
}

} // namespace standin
