// Encrypt on any text; Crypt and WebCrypt with their round-trip properties.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cipher/cipher.h"
#include "core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string plain = vandrel::Encrypt(text);
        if (plain.size() != text.size() || vandrel::Crypt(plain) != text) {
            std::abort();  // what deciphers must encipher back to the same line
        }
    } catch (const vandrel::Failure&) {
    }
    try {
        const std::string enciphered = vandrel::Crypt(text);
        if (vandrel::Encrypt(enciphered) != text) {
            std::abort();
        }
    } catch (const vandrel::Failure&) {
    }
    try {
        const std::string numbers = vandrel::WebCrypt(text);
        if (!text.empty() && numbers.back() != ',') {
            std::abort();
        }
    } catch (const vandrel::Failure&) {
        if (text.size() <= vandrel::cipherKeyLength) {
            std::abort();  // WebCrypt fails on length alone
        }
    }
    return 0;
}
