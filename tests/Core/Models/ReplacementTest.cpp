/*
 * Tests Replacement's JSON form and equality. toJson writes id, phrase, expansion and isEnabled in
 * that order, with the id in upper case. fromJson needs all four keys with the right types,
 * vectors convert to and from JSON arrays, and equality compares every field.
 */
#include "Core/Models/Replacement.h"

#include <gtest/gtest.h>

#include <functional>

namespace ReplacementTests {
namespace {

namespace {

Replacement sample()
{
    Replacement r;
    // A fixed id lets the expected JSON text be spelled out; the lower-case input comes back upper
    // case.
    r.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    r.phrase = QStringLiteral("ゆーえすびー");
    r.expansion = QStringLiteral("USB");
    r.isEnabled = false;
    return r;
}

TEST(Replacement, EncodesFourKeysInOrderAndRoundTrips)
{
    const Replacement r = sample();
    EXPECT_EQ(Json::serialize(r.toJson()),
              QByteArray(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                         R"("phrase":"ゆーえすびー","expansion":"USB","isEnabled":false})"));
    // The round trip goes through serialized text, not only the in-memory object.
    EXPECT_EQ(Replacement::fromJson(Json::parse(Json::serialize(r.toJson()))), r);
}

TEST(Replacement, ListsConvertThroughNlohmann)
{
    Replacement second;
    second.phrase = QStringLiteral("btw");
    second.expansion = QStringLiteral("by the way");
    const std::vector<Replacement> list {sample(), second};
    // The vector converts implicitly, which needs conversion hooks for Replacement that nlohmann
    // can find; the result must be an array.
    const Json::Object json = list;
    ASSERT_TRUE(json.is_array());
    EXPECT_EQ(json.get<std::vector<Replacement>>(), list);
}

TEST(Replacement, DecodingRequiresAllFourKeysAndIgnoresOthers)
{
    // Keys in another order, a lower-case id and an unknown note key still decode.
    const Json::Object valid = Json::Object::parse(R"({"isEnabled": true, "expansion": "USB",
        "phrase": "usb", "id": "0f8fad5b-d9cb-469f-a165-70867728950e", "note": "x"})");
    const Replacement decoded = Replacement::fromJson(valid);
    EXPECT_EQ(decoded.phrase, QStringLiteral("usb"));
    EXPECT_TRUE(decoded.isEnabled);

    using Edit = std::function<void(Json::Object &)>;
    // Each entry removes one key, or gives it null or the wrong type, and every one must throw
    // DecodeError; a truncated UUID counts as invalid.
    const std::pair<const char *, Edit> failures[] = {
        {"no id",
         [](Json::Object &o) {
             o.erase("id");
         }},
        {"no phrase",
         [](Json::Object &o) {
             o.erase("phrase");
         }},
        {"no expansion",
         [](Json::Object &o) {
             o.erase("expansion");
         }},
        {"no isEnabled",
         [](Json::Object &o) {
             o.erase("isEnabled");
         }},
        {"null phrase",
         [](Json::Object &o) {
             o["phrase"] = nullptr;
         }},
        {"invalid id",
         [](Json::Object &o) {
             o["id"] = "0f8fad5b";
         }},
        {"isEnabled as number",
         [](Json::Object &o) {
             o["isEnabled"] = 1;
         }},
        {"expansion as number",
         [](Json::Object &o) {
             o["expansion"] = 1;
         }},
    };
    for (const auto &[name, edit] : failures) {
        Json::Object object = valid;
        edit(object);
        EXPECT_THROW(Replacement::fromJson(object), Json::DecodeError) << name;
    }
    // One bad element fails the whole list.
    Json::Object list = Json::Object::array({valid, Json::Object::object()});
    EXPECT_THROW(list.get<std::vector<Replacement>>(), Json::DecodeError);
}

TEST(Replacement, EqualityCoversEveryFieldWhileIdentityIsTheId)
{
    const Replacement base = sample();
    Replacement toggled = base;
    toggled.isEnabled = !base.isEnabled;
    EXPECT_NE(toggled, base);
    EXPECT_EQ(toggled.id, base.id);

    Replacement sameTexts = base;
    // Only the id differs here, so the id takes part in equality.
    sameTexts.id = QUuid::createUuid();
    EXPECT_NE(sameTexts, base);

    Replacement otherPhrase = base;
    otherPhrase.phrase = QStringLiteral("USB");
    EXPECT_NE(otherPhrase, base);
    EXPECT_EQ(Replacement(base), base);

    // Each default-constructed Replacement gets its own id.
    EXPECT_NE(Replacement().id, Replacement().id);
}

} // namespace

} // namespace
} // namespace ReplacementTests
