// A PostgreSQL array literal, so that one statement can carry a whole batch as parameters
// ("unnest($1::text[], ...)") in one round trip.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Collects the elements of one array parameter: each quoted, with '"' and '\' escaped, so that
// any text (UTF-8, without NUL) arrives as sent.
class PostgresqlArray {
  public:
    void add(std::string_view text) {
        literal_ += literal_.size() == 1 ? "\"" : ",\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') {
                literal_ += '\\';
            }
            literal_ += c;
        }
        literal_ += '"';
    }
    // Numbers in their shortest form that reads back exactly.
    void add(double number) { addNumber(number); }
    void add(std::int64_t number) { addNumber(number); }

    std::string literal() const { return literal_ + "}"; }

  private:
    template <typename Number>
    void addNumber(Number number) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        if (literal_.size() > 1) {
            literal_ += ',';
        }
        literal_.append(digits, end);
    }

    std::string literal_ = "{";
};

}  // namespace vandrel
