// The character-shift cipher used for every stored line and for the highscore submission.
// Character i of a text is shifted by character i of cipherKey; texts are Windows-1252 byte
// strings, so every code from 0 to 255 is a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

inline constexpr std::size_t cipherKeyLength = 84;

// One irregular 42-letter block written twice. The game, its data files and the highscore
// server all use this same value; files made with another key cannot be read.
extern const std::string_view cipherKey;

// Enciphers: each code plus its key letter's code. Fails (InvalidArgument) past position 84
// or on a sum above 255.
std::string Crypt(std::string_view word);

// Deciphers what Crypt made: each code minus its key letter's code. Fails (InvalidArgument)
// past position 84 or on a difference below 0.
std::string Encrypt(std::string_view word);

// Enciphers into decimal numbers, each followed by ",", for use in a web address. Fails
// (InvalidArgument) only past position 84.
std::string WebCrypt(std::string_view word);

}  // namespace vandrel
