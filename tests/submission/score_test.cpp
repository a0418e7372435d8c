/*
 * Checks scoreValue: a sign and digits with blanks around them give a float, any other text gives
 * no value, and a number beyond what a float can hold throws Overflow carrying the text.
 */
#include "submission/score.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "core/failure.h"

namespace vandrel {
namespace {

TEST(ScoreTest, AcceptsASignAndDigitsWithBlanksAround) {
    // "leer" and "" give no value rather than a failure; fractions, exponents, hex, inner blanks
    // and trailing letters are refused alike, while leading zeros are read as decimal.
    const std::pair<const char*, std::optional<float>> cases[] = {
        {"7", 7.0f},           {" 7 ", 7.0f},          {"+7", 7.0f},
        {"0", 0.0f},           {"-5", -5.0f},          {"\t250", 250.0f},
        {"007", 7.0f},         {"leer", std::nullopt}, {"", std::nullopt},
        {"1.5", std::nullopt}, {"1e5", std::nullopt},  {"- 5", std::nullopt},
        {"+", std::nullopt},   {"0x10", std::nullopt}, {"1 000", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(scoreValue(text), value);
    }
}

TEST(ScoreTest, ANumberBeyondSinglePrecisionOverflows) {
    // -3.4e38 still fits a float, whose largest magnitude is about 3.4028e38; 1e39 and about -1e40
    // do not.
    EXPECT_EQ(scoreValue("-340000000000000000000000000000000000000"), -3.4e38f);
    for (const char* huge : {"1000000000000000000000000000000000000000",
                             "-9999999999999999999999999999999999999999"}) {
        try {
            scoreValue(huge);
            ADD_FAILURE() << huge;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::Overflow);
            EXPECT_EQ(failure.details().text, huge);
        }
    }
}

}  // namespace
}  // namespace vandrel
