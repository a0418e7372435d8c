#include "cipher/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "core/failure.h"

namespace vandrel {
namespace {

int keyCode(std::size_t position) {
    return static_cast<unsigned char>(cipherKey[position - 1]);
}

TEST(CipherKey, IsOneIrregularLowercaseBlockWrittenTwice) {
    ASSERT_EQ(cipherKey.size(), 84u);
    EXPECT_TRUE(std::ranges::all_of(cipherKey, [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_EQ(cipherKey.substr(0, 42), cipherKey.substr(42));
    EXPECT_FALSE(std::ranges::is_sorted(cipherKey.substr(0, 42)));
}

TEST(Cipher, EncryptUndoesCryptForAsciiTextsUpToTheKeyLength) {
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> ascii(0, 127);
    for (std::size_t length = 0; length <= 84; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string text(length, '\0');
            std::ranges::generate(text, [&] { return static_cast<char>(ascii(random)); });
            const std::string enciphered = Crypt(text);
            ASSERT_EQ(enciphered.size(), length);
            EXPECT_TRUE(
                std::ranges::none_of(enciphered, [](char c) { return c == '\r' || c == '\n'; }));
            EXPECT_EQ(Encrypt(enciphered), text);
        }
    }
}

TEST(Cipher, EachCharacterIsShiftedByTheKeyLetterAtItsPosition) {
    const std::string word = "Ab~";
    const std::string enciphered = Crypt(word);
    for (std::size_t i = 0; i < word.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(enciphered[i]), word[i] + keyCode(i + 1));
    }
}

struct LengthCase {
    const char* function;
    std::function<std::string(std::string_view)> apply;
};

TEST(Cipher, EveryFunctionTakes84CharactersAndFailsAtPosition85) {
    // 'z' (122) deciphers against every key letter, and 'a' enciphers below 255.
    for (const LengthCase& c : {LengthCase{"Crypt", Crypt}, LengthCase{"Encrypt", Encrypt},
                                LengthCase{"WebCrypt", WebCrypt}}) {
        SCOPED_TRACE(c.function);
        EXPECT_NO_THROW(c.apply(std::string(84, 'z')));
        try {
            c.apply(std::string(85, 'z'));
            ADD_FAILURE() << "85 characters were accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
            EXPECT_EQ(failure.details().position, 85u);
        }
    }
}

TEST(Cipher, CryptRejectsAnUmlautAtAnyPosition) {
    for (std::size_t position = 1; position <= 84; ++position) {
        std::string word(position, 'x');
        word[position - 1] = '\xE4';  // "ä"
        try {
            Crypt(word);
            ADD_FAILURE() << "position " << position;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
            EXPECT_EQ(failure.details().position, position);
            EXPECT_EQ(failure.details().text, word);
        }
    }
}

TEST(Cipher, CryptFailsExactlyAboveCode255) {
    const int highest = 255 - keyCode(1);
    EXPECT_EQ(static_cast<unsigned char>(Crypt(std::string(1, static_cast<char>(highest)))[0]),
              255);
    EXPECT_THROW(Crypt(std::string(1, static_cast<char>(highest + 1))), Failure);
}

TEST(Cipher, EncryptOfPlainTextFailsOrYieldsControlCharacters) {
    for (std::string plain : {"leer", "hardware", "ja", "normal"}) {
        SCOPED_TRACE(plain);
        try {
            const std::string result = Encrypt(plain);
            EXPECT_TRUE(std::ranges::all_of(result, [](char c) { return c >= 0 && c < 32; }));
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
            EXPECT_GE(failure.details().position, 1u);
        }
    }
    // Upper case and digits lie below every key letter.
    EXPECT_THROW(Encrypt("LEER"), Failure);
}

TEST(Cipher, WebCryptWritesEverySumFollowedByAComma) {
    EXPECT_EQ(WebCrypt(""), "");
    EXPECT_EQ(Crypt(""), "");
    EXPECT_EQ(Encrypt(""), "");
    EXPECT_EQ(WebCrypt("A"), std::to_string(65 + keyCode(1)) + ",");
    EXPECT_EQ(WebCrypt("\xFF\x01"),
              std::to_string(255 + keyCode(1)) + "," + std::to_string(1 + keyCode(2)) + ",");
}

}  // namespace
}  // namespace vandrel
