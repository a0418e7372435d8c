// A submission the highscore list accepts, and an entry as the list keeps and shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace vandrel {

// A submission that passed every check, ready to be stored. Texts are Windows-1252.
struct Entry {
    std::string name;
    std::string scoreText;  // as sent, without its ";" padding
    double score = 0;       // the score test's single-precision value, which orders the list
    std::string extra;
    std::string record;           // the whole deciphered record: what a retry sends again
    std::int64_t receivedAt = 0;  // seconds since 1970, UTC
};

// An entry as the list shows it, in rank order.
struct ListedEntry {
    std::string name;
    std::string scoreText;
    double score = 0;
    std::string extra;
    std::int64_t submittedAt = 0;  // seconds since 1970, UTC
    std::int64_t id = 0;  // the database's key, which orders entries of equal score and date
};

// Why a record is refused.
enum class Refusal {
    Undecodable,       // the numbers are no record
    NoName,            // the name is empty once blanks and invisible characters are dropped
    ControlCharacter,  // in any field
    NoExtraValue,
    Score,  // not a number, beyond single precision, or not above zero
};

// A record refused, with why as a kind and, for the sender, in one line.
class RefusedEntry : public Failure {
  public:
    RefusedEntry(Refusal refusal, FailureKind kind, std::string reason)
        : Failure(kind, {.reason = std::move(reason)}), refusal_(refusal) {}
    Refusal refusal() const noexcept { return refusal_; }

  private:
    Refusal refusal_;
};

// The submission in `numbers` (the digits and commas after the route) as an entry. A record of
// at least 40 characters with a name, a score that passes the score test and is above zero, and
// a non-empty extra value is accepted; control characters are refused in every field, since they
// would reach terminals and logs. Fails with a RefusedEntry (InvalidArgument or Overflow).
Entry acceptedEntry(std::string_view numbers, std::int64_t receivedAt);

}  // namespace vandrel
