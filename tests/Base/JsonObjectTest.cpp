#include "Base/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace JsonObjectTests {
namespace {

namespace {

// An object of `count` members, each written by `member(i)`.
QByteArray objectOf(int count, const std::function<std::string(int)> &member)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + member(i);
    }
    return QByteArray::fromStdString(text + "}");
}

std::string key(int i)
{
    return "\"k" + std::to_string(i) + "\"";
}

// The same steps on the application's object and on nlohmann's ordered_json, which the
// application used before; after each, both must hold the same keys in the same order.
void expectSameAsOrderedJson(const QByteArray &text)
{
    Json::Object ours = Json::parse(text);
    nlohmann::ordered_json theirs = nlohmann::ordered_json::parse(text.toStdString());
    const auto same = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(ours.dump(), theirs.dump());
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            ASSERT_TRUE(ours.contains(it.key())) << it.key();
            EXPECT_EQ(ours.at(it.key()).dump(), it.value().dump()) << it.key();
            EXPECT_EQ(ours.find(it.key()).key(), it.key());
            EXPECT_EQ(ours.count(it.key()), 1u);
        }
        for (const char *absent : {"", "absent", "k", "K0"}) {
            EXPECT_EQ(ours.contains(absent), theirs.contains(absent)) << absent;
            EXPECT_EQ(ours.find(absent) == ours.end(), theirs.find(absent) == theirs.end());
        }
    };
    same("as parsed");

    const std::vector<std::string> keys = [&] {
        std::vector<std::string> all;
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            all.push_back(it.key());
        }
        return all;
    }();
    if (!keys.empty()) {
        EXPECT_EQ(ours.erase(keys[keys.size() / 2]), theirs.erase(keys[keys.size() / 2]));
        same("a middle key erased");
        ours.erase(ours.begin());
        theirs.erase(theirs.begin());
        same("the first key erased through an iterator");
        EXPECT_EQ(ours.erase(keys[keys.size() / 2]), 0u) << "erased twice";
    }
    ours["new"] = 1;
    theirs["new"] = 1;
    ours["k1"] = "replaced";
    theirs["k1"] = "replaced";
    ours.emplace("new", 2);
    theirs.emplace("new", 2);
    same("keys written, one of them twice");
    for (int i = 0; i < 40; ++i) {
        ours["added" + std::to_string(i)] = i;
        theirs["added" + std::to_string(i)] = i;
    }
    same("grown past the size kept without an index");
    Json::Object copy = ours;
    EXPECT_EQ(copy, ours);
    copy.erase("added39");
    EXPECT_NE(copy, ours);
    copy["added39"] = 39;
    EXPECT_EQ(copy.dump(), ours.dump());
    Json::Object moved = std::move(copy);
    EXPECT_EQ(moved.at("added0"), 0);
}

} // namespace

// Keys in the order they were first written, a repeated key read as its last value at its first
// place, lookups of present and absent keys, erasing and writing, in small objects and in objects
// large enough to be indexed.
TEST(JsonObject, BehavesAsTheOrderedJsonItReplaces)
{
    const struct
    {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"empty", "{}"},
        {"a few keys", R"({"k2":1,"k0":[1,{"b":2,"a":1}],"k1":null})"},
        {"many keys", objectOf(200, [](int i) { return key(i) + ":" + std::to_string(i); })},
        {"a few repeated keys", R"({"k0":1,"k1":2,"k0":3,"k2":4,"k1":5})"},
        {"many repeated keys",
         objectOf(300, [](int i) { return key(i % 37) + ":" + std::to_string(i); })},
        {"keys that differ in their last byte only",
         objectOf(26, [](int i) { return "\"" + std::string(40, 'x') + char('a' + i) + "\":1"; })},
        {"escaped and non-ASCII keys",
         R"({"caf\u00e9":1,"café":2,"a\"b":3,"":4,"\u0000":5,"k0":6,"k1":7})"},
        {"nested objects", R"({"k0":{"k0":{"k0":1,"k1":2},"k1":3},"k1":{"k0":4}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsOrderedJson(c.text);
    }
}

} // namespace
} // namespace JsonObjectTests
