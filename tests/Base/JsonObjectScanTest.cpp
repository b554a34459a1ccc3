#include "Base/JsonObjectScan.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace JsonObjectScanTests {
namespace {

namespace {

using Spans = std::vector<std::pair<qsizetype, qsizetype>>;

// The objects the scan finds in the text, by where they begin.
Spans objectsIn(const QByteArray &text, int limit = Json::maxNestingDepth)
{
    Spans found;
    Json::forEachObject(
        text.constBegin(), text.constEnd(), {},
        [&](const Json::FoundObject &object) {
            found.emplace_back(object.open - text.constBegin(),
                               object.afterClose - text.constBegin());
        },
        limit);
    std::sort(found.begin(), found.end());
    return found;
}

// Damaged text: every brace is taken as the start of an object, also one that another reading
// puts inside a string; each is reported once it closes, when it is JSON as the reader takes it.
TEST(JsonObjectScan, ReportsEveryBraceThatBeginsAJsonObject)
{
    const struct
    {
        const char *name;
        QByteArray text;
        int limit;
        Spans objects;
    } cases[] = {
        {"nested, and a brace in a string that begins no object",
         R"({"a":{"b":[1]},"c":"{x}"})",
         Json::maxNestingDepth,
         {{0, 25}, {5, 14}}},
        {"a brace in a string that begins one for another reading",
         R"({"a":"{"}":1})",
         Json::maxNestingDepth,
         {{0, 9}, {6, 13}}},
        {"an escaped quote", R"({"\"}":1})", Json::maxNestingDepth, {{0, 9}}},
        {"cut: the outer object never closes, the one inside it does",
         R"(x{"a":{"b":2},"c)",
         Json::maxNestingDepth,
         {{6, 13}}},
        {"braces that begin no key", "{{{}}}", Json::maxNestingDepth, {{2, 4}}},
        {"nested beyond the limit: only the inner ones",
         R"({"a":{"b":{}}})",
         2,
         {{5, 13}, {10, 12}}},
        {"arrays count towards the limit", R"({"a":[[{}]]})", 3, {{7, 9}}},
        {"a bracket closes no object", "{[}]", Json::maxNestingDepth, {}},
        {"a closing brace before its opening one", "}{", Json::maxNestingDepth, {}},
        {"a key without a value", R"({"x{"})", Json::maxNestingDepth, {}},
        {"a comma too many", R"({"a":1,})", Json::maxNestingDepth, {}},
        {"a comma too many in an array inside", R"({"a":[1,]})", Json::maxNestingDepth, {}},
        {"a backslash outside strings", R"({"a":\"1"})", Json::maxNestingDepth, {}},
        {"a control character in a string", "{\"a\":\"\x01\"}", Json::maxNestingDepth, {}},
        {"an escape the reader refuses", R"({"a":"\x"})", Json::maxNestingDepth, {}},
        {"a lone surrogate", R"({"a":"\ud800"})", Json::maxNestingDepth, {}},
        {"bytes that are no UTF-8", "{\"a\":\"\xff\"}", Json::maxNestingDepth, {}},
        {"a number too large for a double", R"({"a":1e400})", Json::maxNestingDepth, {}},
        {"a number with a leading zero", R"({"a":01})", Json::maxNestingDepth, {}},
        {"a literal run into another", R"({"a":truefalse})", Json::maxNestingDepth, {}},
        {"every kind of value",
         R"( {"a" : [true, false, null, -0.5e+3, "\u00e9\n", {}, []]} )",
         Json::maxNestingDepth,
         {{1, 57}, {49, 51}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(objectsIn(c.text, c.limit), c.objects);
    }
}

// The objects found in the text, by where they begin and end, with the values of their own
// members under the keys asked for.
using Found = std::map<std::pair<qsizetype, qsizetype>, std::map<std::string, Json::Object>>;

const std::vector<std::string> differentialKeys = {"id", "k", "a"};

// What trying every brace finds: from each brace, the one reading that starts there up to the
// brace that closes it, handed to the reader.
Found tryingEveryBrace(const QByteArray &text)
{
    Found found;
    for (qsizetype open = 0; open < text.size(); ++open) {
        if (text[open] != '{') {
            continue;
        }
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        for (qsizetype at = open; at < text.size(); ++at) {
            const char c = text[at];
            if (inString) {
                if (escaped) {
                    escaped = false;
                } else {
                    escaped = c == '\\';
                    inString = c != '"';
                }
                continue;
            }
            if (c == '"') {
                inString = true;
                continue;
            }
            depth += (c == '{' || c == '[') - (c == '}' || c == ']');
            if (depth == 0) {
                const auto object =
                    Json::tryParse(text.constBegin() + open, text.constBegin() + at + 1);
                if (object && object->is_object()) {
                    auto &members = found[{open, at + 1}];
                    for (const std::string &key : differentialKeys) {
                        if (object->contains(key)) {
                            members[key] = object->at(key);
                        }
                    }
                }
                break;
            }
        }
    }
    return found;
}

Found scanning(const QByteArray &text)
{
    Found found;
    Json::forEachObject(
        text.constBegin(), text.constEnd(), differentialKeys, [&](const Json::FoundObject &object) {
            auto &members =
                found[{object.open - text.constBegin(), object.afterClose - text.constBegin()}];
            for (const Json::FoundMember &member : object.members) {
                members[differentialKeys[member.key]] = Json::parse(member.begin, member.end);
            }
        });
    return found;
}

// What the scan reports equals what trying every brace finds, on random pieces of records, of
// damage and of what users dictate, and on whole documents with a few bytes damaged.
TEST(JsonObjectScan, FindsWhatTryingEveryBraceFinds)
{
    const char *const pieces[] = {
        "{", "}", "[", "]", "\"", "\\", ":", ",", " ", "1", "-2.5e3", "true", "nul", "1e400",
        "\"id\"", "\"k\":", "\"a\":\"b\"", "{}", "{\"", "\\\"", "\x01",
        // Escapes, and UTF-8 well formed and not.
        "\\u00e9", "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\u12g4", "\\/", "\\q", "\xc3\xa9",
        "\xf0\x9f\x98\x80", "\xff", "\xc0\x80", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"};
    const QByteArray document =
        R"([{"id":"x{","k":{"a":[1,{"id":2}],"b":"\"}"},"a":{}},{"a":"{\"k\":1}","id":{"k":3}}])";
    std::mt19937 random(20260310);
    const auto below = [&random](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    for (int round = 0; round < 40000; ++round) {
        QByteArray text;
        if (round % 2) {
            for (std::size_t i = 1 + below(40); i > 0; --i) {
                text += pieces[below(std::size(pieces))];
            }
        } else {
            text = document;
            for (std::size_t i = 1 + below(3); i > 0; --i) {
                const qsizetype at = qsizetype(below(std::size_t(text.size())));
                const QByteArray piece = pieces[below(std::size(pieces))];
                switch (below(3)) {
                case 0:
                    text.remove(at, 1);
                    break;
                case 1:
                    text.insert(at, piece);
                    break;
                default:
                    text.replace(at, 1, piece);
                    break;
                }
            }
        }
        SCOPED_TRACE(text.toStdString());
        ASSERT_EQ(scanning(text), tryingEveryBrace(text));
    }
}

// Each object hands on the values of its own members under the keys asked for, as the reader
// would read them; a key written twice is handed on twice, escaped keys by what they spell.
TEST(JsonObjectScan, ReportsTheMembersUnderTheKeysAskedFor)
{
    const QByteArray text =
        R"({"id":"x","n":{"id":1,"other":2},"\u0069d":[3],"date":null,"id":true} {"id":)";
    std::vector<std::vector<std::pair<std::size_t, std::string>>> objects;
    Json::forEachObject(
        text.constBegin(), text.constEnd(), {"date", "id"}, [&](const Json::FoundObject &object) {
            objects.emplace_back();
            for (const Json::FoundMember &member : object.members) {
                objects.back().emplace_back(member.key, std::string(member.begin, member.end));
            }
        });
    const decltype(objects) expected = {
        {{1, "1"}},
        {{1, "\"x\""}, {1, "[3]"}, {0, "null"}, {1, "true"}},
    };
    EXPECT_EQ(objects, expected);
}

// However the text is damaged, the scan reads it a few times at most, and the values it hands on
// are no more than the text twice over: neither grows with how deep objects nest or how many
// begin inside one another.
TEST(JsonObjectScan, WorkStaysWithinFourReadingsOfTheText)
{
    const QByteArray record =
        R"({"id":"E621E1F8-C36C-495A-93FC-000000000001","date":"2024-05-01T09:30:00Z",)"
        R"("rawText":"hello","cleanedText":"ok","engineName":"e","localeIdentifier":"en-US",)"
        R"("durationSeconds":1,"inserted":true})";
    const auto codeRecord = [&record](int times) {
        QByteArray code = record;
        code.replace("hello", QByteArray("{\\\"").repeated(times));
        return "x" + record + "," + code + "," + record + "]";
    };
    const auto repeated = [](const QByteArray &unit, int times) {
        return "x" + (QList<QByteArray>(times, unit).join(',')) + "]";
    };
    const struct
    {
        const char *name;
        QByteArray small;
        QByteArray large;
    } shapes[] = {
        {"a record of dictated code", codeRecord(5000), codeRecord(40000)},
        {"the same code outside strings", QByteArray("{\"").repeated(5000),
         QByteArray("{\"").repeated(40000)},
        {"records inside 120 levels of objects",
         repeated(QByteArray("{\"a\":").repeated(119) + record + QByteArray(119, '}'), 20),
         repeated(QByteArray("{\"a\":").repeated(119) + record + QByteArray(119, '}'), 160)},
        {"a brace at every byte", (QByteArray(120, '{') + QByteArray(120, '}')).repeated(50),
         (QByteArray(120, '{') + QByteArray(120, '}')).repeated(400)},
        {"opening braces only", QByteArray(10000, '{'), QByteArray(80000, '{')},
        {"tiny objects", repeated("{}", 5000), repeated("{}", 40000)},
        {"backslashes", QByteArray("{\"a\":\"") + QByteArray(10000, '\\'),
         QByteArray("{\"a\":\"") + QByteArray(80000, '\\')},
    };
    const std::vector<std::string> keys = {"id", "rawText"};
    for (const auto &shape : shapes) {
        for (const QByteArray *text : {&shape.small, &shape.large}) {
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(text->size()) + " bytes");
            std::size_t handedOn = 0;
            const std::size_t work = Json::forEachObject(
                text->constBegin(), text->constEnd(), keys, [&](const Json::FoundObject &object) {
                    for (const Json::FoundMember &member : object.members) {
                        handedOn += std::size_t(member.end - member.begin);
                    }
                });
            EXPECT_LE(work, 4 * std::size_t(text->size()));
            EXPECT_LE(handedOn, 2 * std::size_t(text->size()));
        }
    }
}

} // namespace

} // namespace
} // namespace JsonObjectScanTests
