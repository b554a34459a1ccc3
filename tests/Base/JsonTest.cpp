/*
 * Tests the helpers in Json for UUIDs, ISO 8601 dates, typed member readers and writers,
 * whole-document parsing and UTF-8 conversion, each through the free functions directly. Dates are
 * compared as QDateTime values built by utc(), and the field tests each start from a fresh copy of
 * the object that sample() parses. Reading failures must surface as Json::DecodeError and writing
 * failures as Json::EncodeError. A refused write must leave the object unchanged. Document parsing
 * is also checked against Json::maxNestingDepth, counting brackets inside strings as text.
 */
#include "Base/Json.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace JsonTests {
namespace {

namespace {

// Builds an instant in UTC with milliseconds defaulting to zero; year, month and day go straight
// to QDate, so out-of-range years such as 10000 or -1 can be built to test formatting refusals.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// --- UUIDs ---

TEST(JsonUuid, WritesCanonicalUpperCaseWithoutBraces)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"));
    // The null UUID still formats, as all zero digits in the same hyphenated shape, not as an
    // empty string.
    EXPECT_EQ(Json::uuidString(uuid), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(Json::uuidString(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

TEST(JsonUuid, ParsesOnlyThe36CharacterForm)
{
    const QUuid expected =
        QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    for (const char *text :
         {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
          "E621e1f8-C36c-495A-93fC-0c247A3E6e5F"}) {
        const auto parsed = Json::parseUuid(QString::fromLatin1(text));
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
    // Each rejected text breaks one rule: braces, no hyphens, 35 or 37 characters, a non-hex G, a
    // hyphen one place late, a leading space, or underscores in place of hyphens.
    for (const char *text :
         {"", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8C36C495A93FC0C247A3E6E5F",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
          "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8C-36C-495A-93FC-0C247A3E6E5F",
          " E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8_C36C_495A_93FC_0C247A3E6E5F",
          "not a uuid"}) {
        EXPECT_FALSE(Json::parseUuid(QString::fromLatin1(text)).has_value()) << text;
    }
}

TEST(JsonUuid, NonAsciiDigitsAreNotHex)
{
    // Arabic-Indic digit zero in the first position.
    QString text = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The string keeps its 36 characters and every hyphen in place, so only the hex-digit check
    // can refuse the Arabic-Indic zero.
    text[0] = QChar(0x0660);
    EXPECT_FALSE(Json::parseUuid(text).has_value());
}

// --- Dates ---

TEST(JsonDate, FormatsInUtc)
{
    const QDateTime date = utc(2024, 5, 1, 9, 30, 0, 123);
    EXPECT_EQ(Json::iso8601(date), QStringLiteral("2024-05-01T09:30:00Z"));
    // Milliseconds are padded to three digits, as the next check shows: 5 ms is written ".005",
    // not ".5".
    EXPECT_EQ(Json::iso8601WithMilliseconds(date), QStringLiteral("2024-05-01T09:30:00.123Z"));
    EXPECT_EQ(Json::iso8601WithMilliseconds(utc(2024, 5, 1, 9, 30, 0, 5)),
              QStringLiteral("2024-05-01T09:30:00.005Z"));

    // A date in another zone is written as the same instant in UTC.
    const QDateTime tokyo(QDate(2024, 5, 1), QTime(18, 30, 0), QTimeZone(9 * 3600));
    // 18:30 at an offset of +9 hours is 09:30 in UTC, so the zone is converted rather than
    // dropped.
    EXPECT_EQ(Json::iso8601(tokyo), QStringLiteral("2024-05-01T09:30:00Z"));
    // Year 9 is zero-padded to four digits.
    EXPECT_EQ(Json::iso8601(utc(9, 1, 2, 3, 4, 5)), QStringLiteral("0009-01-02T03:04:05Z"));
}

TEST(JsonDate, DatesWithoutAFormFormatEmpty)
{
    EXPECT_TRUE(Json::iso8601(QDateTime()).isEmpty());
    EXPECT_TRUE(Json::iso8601WithMilliseconds(QDateTime()).isEmpty());
    // Years that four digits cannot write, 10000 and -1 here, give an empty string just as an
    // invalid date does.
    EXPECT_TRUE(Json::iso8601(utc(10000, 1, 1, 0, 0, 0)).isEmpty());
    EXPECT_TRUE(Json::iso8601(utc(-1, 1, 1, 0, 0, 0)).isEmpty());
}

TEST(JsonDate, ParsesWholeSecondForms)
{
    // Offsets are subtracted to reach UTC: 04:00 at -05:30 is 09:30, and 01:00 at +02:00 on 1
    // January falls back to 23:00 on 31 December of the year before.
    const struct
    {
        const char *text;
        QDateTime expected;
    } cases[] = {
        {"2024-05-01T09:30:00Z", utc(2024, 5, 1, 9, 30, 0)},
        {"2024-05-01T18:30:00+09:00", utc(2024, 5, 1, 9, 30, 0)},
        {"2024-05-01T04:00:00-05:30", utc(2024, 5, 1, 9, 30, 0)},
        {"2024-01-01T01:00:00+02:00", utc(2023, 12, 31, 23, 0, 0)},
        {"2024-02-29T23:59:59Z", utc(2024, 2, 29, 23, 59, 59)},
        // The first and the last second that are written.
        {"0001-01-01T01:00:00+01:00", utc(1, 1, 1, 0, 0, 0)},
        {"9999-12-31T22:59:59-01:00", utc(9999, 12, 31, 23, 59, 59)},
    };
    for (const auto &c : cases) {
        const auto parsed = Json::parseIso8601(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        // QDateTime equality compares instants, so the UTC spec of the result is checked on its
        // own.
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC) << c.text;
    }
}

TEST(JsonDate, RejectsMalformedWholeSecondForms)
{
    // Besides shape errors, this list refuses impossible calendar dates, hour 24, second 60, year
    // 0000 and offsets out of range. It also refuses texts whose UTC instant leaves years 1 to
    // 9999: 0001-01-01T00:30:00+01:00 is 23:30 on the last day of year 0.
    for (const char *text : {"",
                             "garbage",
                             "2024-05-01",
                             "2024-05-01T09:30:00",
                             "2024-05-01T09:30Z",
                             "2024-05-01 09:30:00Z",
                             "2024-05-01t09:30:00Z",
                             "2024-05-01T09:30:00z",
                             "2024-05-01T09:30:00.123Z",
                             "2024-05-01T09:30:00ZZ",
                             "2024-05-01T09:30:00Z ",
                             " 2024-05-01T09:30:00Z",
                             "2024-5-01T09:30:00Z",
                             "24-05-01T09:30:00Z",
                             "2024-02-30T00:00:00Z",
                             "2023-02-29T00:00:00Z",
                             "2024-13-01T00:00:00Z",
                             "2024-05-01T24:00:00Z",
                             "2024-05-01T09:60:00Z",
                             "2024-05-01T09:30:60Z",
                             "0000-01-01T00:00:00Z",
                             "2024-05-01T09:30:00+0900",
                             "2024-05-01T09:30:00+09",
                             "2024-05-01T09:30:00+24:00",
                             "2024-05-01T09:30:00+09:60",
                             "2024-05-01T09:30:00+9:00",
                             "+2024-05-01T09:30:00Z",
                             "2024-05-01T09:30:0aZ",
                             "0001-01-01T00:30:00+01:00",
                             "9999-12-31T23:30:00-01:00"}) {
        EXPECT_FALSE(Json::parseIso8601(QString::fromLatin1(text)).has_value()) << text;
    }
}

// Fractions of one to nine digits are read by place value, so ".1" is 100 ms, while digits past
// the third are cut off, not rounded: ".123999999" stays 123 ms.
TEST(JsonDate, ParsesFractionalForms)
{
    const struct
    {
        const char *text;
        QDateTime expected;
    } cases[] = {
        {"2024-05-01T09:30:00.123Z", utc(2024, 5, 1, 9, 30, 0, 123)},
        {"2024-05-01T09:30:00.000Z", utc(2024, 5, 1, 9, 30, 0, 0)},
        {"2024-05-01T09:30:00.1Z", utc(2024, 5, 1, 9, 30, 0, 100)},
        {"2024-05-01T09:30:00.12Z", utc(2024, 5, 1, 9, 30, 0, 120)},
        // Further digits are below the millisecond and dropped.
        {"2024-05-01T09:30:00.123999999Z", utc(2024, 5, 1, 9, 30, 0, 123)},
        {"2024-05-01T18:30:00.250+09:00", utc(2024, 5, 1, 9, 30, 0, 250)},
    };
    for (const auto &c : cases) {
        const auto parsed = Json::parseIso8601WithFractionalSeconds(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    // This reader requires a fraction, so the whole-second form is refused. Also refused: an empty
    // fraction, ten digits, a non-digit, a missing zone, a comma separator, and instants outside
    // years 1 to 9999 once in UTC.
    for (const char *text :
         {"2024-05-01T09:30:00Z", "2024-05-01T09:30:00.Z", "2024-05-01T09:30:00.1234567890Z",
          "2024-05-01T09:30:00.12a3Z", "2024-05-01T09:30:00.123", "2024-05-01T09:30:00,123Z",
          "0001-01-01T00:59:59.999+01:00", "9999-12-31T23:00:00.000-01:00"}) {
        EXPECT_FALSE(Json::parseIso8601WithFractionalSeconds(QString::fromLatin1(text)).has_value())
            << text;
    }
}

TEST(JsonDate, FormattedDatesParseBack)
{
    const QDateTime date = utc(1999, 12, 31, 23, 59, 58, 7);
    // The millisecond encoding keeps the 7 ms; the plain one drops them, so the round trip through
    // Iso8601 yields the whole second.
    EXPECT_EQ(Json::parseDate(Json::formatDate(date, Json::DateEncoding::Iso8601Milliseconds),
                              Json::DateEncoding::Iso8601Milliseconds),
              date);
    EXPECT_EQ(Json::parseDate(Json::formatDate(date, Json::DateEncoding::Iso8601),
                              Json::DateEncoding::Iso8601),
              utc(1999, 12, 31, 23, 59, 58));
}

// --- Fields ---

Json::Object sample()
{
    // The value under "big" is 2^64 - 1, which fits no signed 64-bit integer. "whole" is a
    // floating-point 4.0 with no fraction, and "nothing" is null, so readers meet each edge case.
    return Json::Object::parse(R"({"text": "héllo", "int": 3, "float": 2.5, "whole": 4.0,
        "big": 18446744073709551615, "neg": -7, "yes": true, "nothing": null, "list": [1],
        "uuid": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "date": "2024-05-01T09:30:00Z"})");
}

TEST(JsonFields, RequiredReadersReadTheirType)
{
    const Json::Object o = sample();
    EXPECT_EQ(Json::requireString(o, "text"), QStringLiteral("héllo"));
    EXPECT_EQ(Json::requireDouble(o, "float"), 2.5);
    EXPECT_EQ(Json::requireDouble(o, "int"), 3.0); // an integer is a number
    EXPECT_EQ(Json::requireInt64(o, "int"), 3);
    EXPECT_EQ(Json::requireInt64(o, "neg"), -7);
    EXPECT_EQ(Json::requireInt64(o, "whole"), 4); // a whole floating-point value
    EXPECT_TRUE(Json::requireBool(o, "yes"));
    EXPECT_EQ(Json::requireUuid(o, "uuid"),
              QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
    EXPECT_EQ(Json::requireDate(o, "date", Json::DateEncoding::Iso8601), utc(2024, 5, 1, 9, 30, 0));
}

TEST(JsonFields, RequiredReadersRejectMissingNullAndMistypedValuesNamingTheKey)
{
    const Json::Object o = sample();
    // Passes only when read throws DecodeError whose message contains the key in double quotes;
    // returning normally is reported as a failure.
    const auto expectFailure = [](const auto &read, const char *key) {
        try {
            read();
            ADD_FAILURE() << "no error for key " << key;
        } catch (const Json::DecodeError &error) {
            EXPECT_NE(std::string(error.what()).find(std::string("\"") + key + "\""),
                      std::string::npos)
                << error.what();
        }
    };
    expectFailure([&] { Json::requireString(o, "absent"); }, "absent");
    expectFailure([&] { Json::requireString(o, "nothing"); }, "nothing");
    expectFailure([&] { Json::requireString(o, "int"); }, "int");
    expectFailure([&] { Json::requireString(o, "list"); }, "list");
    expectFailure([&] { Json::requireDouble(o, "yes"); }, "yes"); // a bool is not a number
    expectFailure([&] { Json::requireDouble(o, "text"); }, "text");
    expectFailure([&] { Json::requireBool(o, "int"); }, "int"); // a number is not a bool
    expectFailure([&] { Json::requireBool(o, "text"); }, "text");
    // 2.5 has a fraction, so it is refused as an integer even though "whole" (4.0) is accepted.
    expectFailure([&] { Json::requireInt64(o, "float"); }, "float");
    // Refused although integral, because 2^64 - 1 exceeds the largest signed 64-bit value.
    expectFailure([&] { Json::requireInt64(o, "big"); }, "big");
    expectFailure([&] { Json::requireInt64(o, "yes"); }, "yes");
    expectFailure([&] { Json::requireUuid(o, "text"); }, "text");
    expectFailure([&] { Json::requireDate(o, "text", Json::DateEncoding::Iso8601); }, "text");
    // The stored date has no milliseconds, so reading it with the millisecond encoding fails.
    expectFailure([&] { Json::requireDate(o, "date", Json::DateEncoding::Iso8601Milliseconds); },
                  "date");
    // Not an object at all.
    expectFailure([&] { Json::requireString(Json::Object::array(), "text"); }, "text");
}

TEST(JsonFields, OptionalReadersTreatMissingAndNullAsAbsent)
{
    const Json::Object o = sample();
    // Absent keys and null values both give nullopt, while a value of the wrong type throws.
    EXPECT_EQ(Json::optionalString(o, "absent"), std::nullopt);
    EXPECT_EQ(Json::optionalString(o, "nothing"), std::nullopt);
    EXPECT_EQ(Json::optionalBool(o, "nothing"), std::nullopt);
    EXPECT_EQ(Json::optionalDouble(o, "absent"), std::nullopt);
    EXPECT_EQ(Json::optionalInt64(o, "nothing"), std::nullopt);
    EXPECT_EQ(Json::optionalString(o, "text"), QStringLiteral("héllo"));
    EXPECT_EQ(Json::optionalDouble(o, "int"), 3.0);
    EXPECT_EQ(Json::optionalBool(o, "yes"), true);
    EXPECT_EQ(Json::optionalInt64(o, "neg"), -7);
    // Present but of the wrong type is an error, not an absent value.
    EXPECT_THROW(Json::optionalString(o, "int"), Json::DecodeError);
    EXPECT_THROW(Json::optionalBool(o, "int"), Json::DecodeError);
    EXPECT_THROW(Json::optionalDouble(o, "yes"), Json::DecodeError);
    EXPECT_THROW(Json::optionalInt64(o, "float"), Json::DecodeError);
}

TEST(JsonFields, WritersKeepOrderAndLeaveOutAbsentValues)
{
    // Members appear in the order written, so "z" precedes "a" in the output.
    Json::Object o = Json::Object::object();
    Json::putString(o, "z", QStringLiteral("ü"));
    // putOptional with no value writes no key at all, whatever the optional's type.
    Json::putOptional(o, "absent", std::optional<QString>());
    Json::putOptional(o, "absentBool", std::optional<bool>());
    Json::putOptional(o, "absentInt", std::optional<qint64>());
    Json::putOptional(o, "absentDouble", std::optional<double>());
    Json::putBool(o, "a", false);
    // The smallest 64-bit integer must come out exactly, as an integer and not a rounded double.
    Json::putInt64(o, "m", std::numeric_limits<qint64>::min());
    Json::putDouble(o, "d", 1.5);
    // An optional holding an empty QString is present and is written as "", unlike an empty
    // optional.
    Json::putOptional(o, "o", std::optional<QString>(QString()));
    Json::putUuid(o, "id",
                  QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")));
    Json::putDate(o, "t", utc(2024, 5, 1, 9, 30, 0, 123), Json::DateEncoding::Iso8601Milliseconds);
    // The output is compact, with no spaces, and writes "ü" as raw UTF-8 rather than as an escape.
    EXPECT_EQ(Json::serialize(o),
              QByteArray(R"({"z":"ü","a":false,"m":-9223372036854775808,"d":1.5,"o":"",)"
                         R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                         R"("t":"2024-05-01T09:30:00.123Z"})"));
}

TEST(JsonFields, ValuesWithoutAJsonFormAreRefused)
{
    Json::Object o = Json::Object::object();
    EXPECT_THROW(Json::putDouble(o, "d", std::nan("")), Json::EncodeError);
    EXPECT_THROW(Json::putDouble(o, "d", std::numeric_limits<double>::infinity()),
                 Json::EncodeError);
    EXPECT_THROW(Json::putOptional(o, "d", std::optional<double>(-HUGE_VAL)), Json::EncodeError);
    EXPECT_THROW(Json::putDate(o, "t", QDateTime(), Json::DateEncoding::Iso8601),
                 Json::EncodeError);
    // Each refused write threw before adding its key, so the object is still empty.
    EXPECT_TRUE(o.empty());
}

TEST(JsonDocument, ParseRejectsWhatIsNotOneDocument)
{
    EXPECT_EQ(Json::parse(QByteArray(R"({"a":[1,2]})")), Json::Object::parse(R"({"a":[1,2]})"));
    // Refused: empty input, an unclosed object, trailing text after a complete value, a bare word,
    // and single-quoted keys.
    for (const char *bytes : {"", "{", "{\"a\":1} x", "nope", "{'a':1}"}) {
        EXPECT_THROW(Json::parse(QByteArray(bytes)), Json::DecodeError) << bytes;
    }
    EXPECT_THROW(Json::parse(QByteArray("\"\xff\"")), Json::DecodeError); // invalid UTF-8
    // Out of the range of a double: a decoding failure like any other, not a library exception.
    EXPECT_THROW(Json::parse(QByteArray(R"({"n": 1e400})")), Json::DecodeError);
    // Negative overflow is refused the same way as positive.
    EXPECT_THROW(Json::parse(QByteArray("[-1e400]")), Json::DecodeError);
}

TEST(JsonDocument, ParseRefusesDocumentsNestedBeyondTheLimit)
{
    // depth opening brackets followed by as many closing ones, so the deepest point is exactly
    // depth levels.
    const auto arrays = [](int depth) {
        return QByteArray(depth, '[') + QByteArray(depth, ']');
    };
    // Wraps "1" in depth single-member objects, for example depth 2 gives {"k":{"k":1}}.
    const auto objects = [](int depth) {
        QByteArray text = "1";
        for (int level = 0; level < depth; ++level) {
            text = "{\"k\":" + text + "}";
        }
        return text;
    };
    const int limit = Json::maxNestingDepth;
    // The limit itself is allowed; one level more is refused.
    EXPECT_NO_THROW(Json::parse(arrays(limit)));
    EXPECT_NO_THROW(Json::parse(objects(limit)));
    EXPECT_THROW(Json::parse(arrays(limit + 1)), Json::DecodeError);
    EXPECT_THROW(Json::parse(objects(limit + 1)), Json::DecodeError);
    // Far deeper than any stack: refused without being walked.
    EXPECT_THROW(Json::parse(arrays(1'000'000)), Json::DecodeError);
    // A million opening braces never close, and must be refused without running out of stack.
    EXPECT_THROW(Json::parse(QByteArray(1'000'000, '{')), Json::DecodeError);

    // Brackets inside strings, also after escaped quotes and backslashes, are text.
    const QByteArray inStrings =
        "[\"" + QByteArray(500, '[') + "\", \"\\\"{{{{\", \"\\\\\", " + arrays(limit - 1) + "]";
    // The outer array holds a string of 500 brackets, a string beginning with an escaped quote, a
    // string holding one escaped backslash, and arrays(limit - 1), so four elements.
    const Json::Object parsed = Json::parse(inStrings);
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed[1], "\"{{{{");
    EXPECT_EQ(parsed[2], "\\");
    // The outer array plus limit - 1 nested arrays reaches exactly limit levels, so a limit one
    // lower fails and the full limit passes.
    EXPECT_FALSE(Json::withinNestingDepth(inStrings.constBegin(), inStrings.constEnd(), limit - 1));
    EXPECT_TRUE(Json::withinNestingDepth(inStrings.constBegin(), inStrings.constEnd(), limit));
}

TEST(JsonText, ConvertsUtf8BothWays)
{
    // Mixes characters of two and three UTF-8 bytes with an emoji of four, which a QString holds
    // as a surrogate pair.
    const QString text = QStringLiteral("日本語 é 👍");
    EXPECT_EQ(Json::toStd(text), std::string("日本語 é 👍"));
    EXPECT_EQ(Json::fromStd(Json::toStd(text)), text);
}

} // namespace

} // namespace
} // namespace JsonTests
