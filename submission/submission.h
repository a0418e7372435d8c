// What the settings window sends to the highscore list: a record of name, score, extra value and
// name again, enciphered with WebCrypt as comma-terminated decimal numbers at the end of the base
// address. The window builds it here, and vandrel-files and the highscore list read it here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

inline constexpr std::size_t submissionFieldWidth = 10;

// The record sent for a submission: name, score, extra and name again, each padded with ";"
// to ten characters; only the name is cut to ten.
std::string submissionRecord(std::string_view name, std::string_view score, std::string_view extra);

struct Submission {
    std::string name;  // with its ";" padding removed
    std::string score;
    std::string extra;
    std::string record;  // the whole deciphered record, padding and all, as it was sent
};

// The trailing run of digits and commas of an address or request path (the whole text when it
// is only numbers and commas).
std::string_view submissionNumbers(std::string_view addressOrNumbers);

// Deciphers a submission. Fails with InvalidArgument (the reason says what is wrong) on anything
// but numbers each followed by a comma, a number that no key letter can produce, fewer than the
// four fields, or two name fields that differ. Score and extra are split where the score's
// padding ends; a score of more than ten characters is taken as the longest run of sign, blank
// and digit characters that leaves ten for the extra value.
Submission decodeSubmission(std::string_view numbers);

}  // namespace vandrel
