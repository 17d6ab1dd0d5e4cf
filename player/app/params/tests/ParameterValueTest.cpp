/*
 * Checks the value type that parameters carry: its text form, its equality, and what overwriting
 * does to the payload. It also covers the UTF-8 validation and repair that text goes through when
 * a value is made from it. The larger tests walk a table of cases, and the trace names the failing
 * row.
 */
#include <player/app/params/ParameterValue.h>
#include <player/app/params/Utf8Text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Lumivex::ParameterValue;
using Lumivex::ParameterValueType;
using Lumivex::isValidUtf8;
using Lumivex::toValidUtf8;

TEST(ParameterValue, TextForms) {
    EXPECT_EQ(ParameterValue{}.toString(), "<null>");
    EXPECT_EQ(ParameterValue::fromInt(-3).toString(), "-3");
    EXPECT_EQ(ParameterValue::fromFloat(0.5f).toString(), "0.500000");
    EXPECT_EQ(ParameterValue::fromString("a\xc3\xa9").toString(), "a\xc3\xa9");
    // The largest float prints whole without overrunning anything.
    EXPECT_EQ(ParameterValue::fromFloat(std::numeric_limits<float>::max()).toString().size(), 46u);
}

// Type is compared first, then the bits, so Int 0 is neither None nor Float 0. This differs from
// float comparison, where the two zeros are equal and NaN never is; parameters rely on it to see a
// repeated NaN as no change.
TEST(ParameterValue, EqualityComparesTypeAndRawPayload) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { ParameterValue a, b; bool equal; const char* what; };
    const Case cases[] = {
        {ParameterValue{}, ParameterValue{}, true, "two None"},
        {ParameterValue::fromInt(0), ParameterValue{}, false, "Int 0 vs None"},
        {ParameterValue::fromInt(0), ParameterValue::fromFloat(0.0f), false, "Int 0 vs Float 0"},
        {ParameterValue::fromFloat(0.0f), ParameterValue::fromFloat(-0.0f), false, "0.0 vs -0.0"},
        {ParameterValue::fromFloat(nan), ParameterValue::fromFloat(nan), true, "same NaN bits"},
        {ParameterValue::fromString(""), ParameterValue::fromString(""), true, "empty texts"},
        {ParameterValue::fromString("ab"), ParameterValue::fromString("abc"), false, "prefix text"},
        {ParameterValue::fromString(""), ParameterValue{}, false, "empty text vs None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

TEST(ParameterValue, AssignCopiesOrClearsAndSettersDropOldText) {
    ParameterValue v = ParameterValue::fromString("held");
    v.setInt(7);
    EXPECT_EQ(v.getType(), ParameterValueType::Int);
    // Asking for text from an Int gives an empty string, not the text held earlier.
    EXPECT_EQ(v.asString(), "");
    v.assign(ParameterValue::fromString("copy"));
    EXPECT_EQ(v.asString(), "copy");
    v.assign(ParameterValue{});
    EXPECT_TRUE(v.isNone());
    // Assigning None also resets the payload, so no bits of an earlier value remain.
    EXPECT_EQ(v.rawBits(), 0u);
}

TEST(Utf8Text, StrictValidationAndRepair) {
    // Repair puts one U+FFFD in place of each offending byte, not each broken sequence: the three
    // surrogate bytes give three marks, and the two bytes of a cut character give two. The last
    // row passes its length explicitly to keep the NUL, which is valid UTF-8.
    struct Case { std::string text; const char* repaired; };  // null: valid, unchanged
    const Case cases[] = {
        {"plain", nullptr},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5", nullptr},
        {"\xF4\x8F\xBF\xBF", nullptr},                        // U+10FFFF
        {"caf\xE9", "caf\xEF\xBF\xBD"},                       // Latin-1
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong '/'
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"a\xE6\x97", "a\xEF\xBF\xBD\xEF\xBF\xBD"},           // cut at the end
        {std::string("nul\0ok", 6), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidUtf8(c.text), c.repaired == nullptr);
        const std::string expected = c.repaired ? c.repaired : c.text;
        EXPECT_EQ(toValidUtf8(c.text), expected);
        // Values made from text get the same repair, so they hold valid UTF-8 whatever the caller
        // passed.
        EXPECT_EQ(ParameterValue::fromString(c.text).asString(), expected);
    }
}
