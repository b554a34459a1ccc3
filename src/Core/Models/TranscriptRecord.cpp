/*
 * Converts dictation-history entries to and from JSON. toJson() writes each field through the Json
 * put helpers. fromJson() reads each one through the require and optional helpers, which throw on
 * a bad key. tryFromJson() checks those same conditions first and returns nothing where fromJson()
 * would throw, and only then calls fromJson(). The helpers below treat a null value exactly like a
 * missing key.
 */
#include "Core/Models/TranscriptRecord.h"

#include <exception>

namespace {

// The value under the key, or nullptr when it is missing or null.
const Json::Object *present(const Json::Object &object, const char *key)
{
    // Because null counts as missing, a null optional field reads as absent and a null required
    // field fails.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool isString(const Json::Object *value)
{
    return value && value->is_string();
}

// Precondition: the value is a string, since get_ref throws otherwise. Callers check isString()
// first.
QString text(const Json::Object &value)
{
    return Json::fromStd(value.get_ref<const std::string &>());
}

} // namespace

Json::Object TranscriptRecord::toJson(Json::DateEncoding dates) const
{
    Json::Object object = Json::Object::object();
    Json::putUuid(object, "id", id);
    Json::putDate(object, "date", date, dates);
    Json::putString(object, "rawText", rawText);
    Json::putString(object, "cleanedText", cleanedText);
    Json::putOptional(object, "appName", appName);
    Json::putOptional(object, "bundleID", bundleID);
    Json::putOptional(object, "windowTitle", windowTitle);
    Json::putString(object, "engineName", engineName);
    Json::putString(object, "localeIdentifier", localeIdentifier);
    Json::putDouble(object, "durationSeconds", durationSeconds);
    Json::putBool(object, "inserted", inserted);
    return object;
}

TranscriptRecord TranscriptRecord::fromJson(const Json::Object &object, Json::DateEncoding dates)
{
    Json::requireObject(object, "a history entry");
    TranscriptRecord record;
    record.id = Json::requireUuid(object, "id");
    record.date = Json::requireDate(object, "date", dates);
    record.rawText = Json::requireString(object, "rawText");
    record.cleanedText = Json::requireString(object, "cleanedText");
    record.appName = Json::optionalString(object, "appName");
    record.bundleID = Json::optionalString(object, "bundleID");
    record.windowTitle = Json::optionalString(object, "windowTitle");
    record.engineName = Json::requireString(object, "engineName");
    record.localeIdentifier = Json::requireString(object, "localeIdentifier");
    record.durationSeconds = Json::requireDouble(object, "durationSeconds");
    record.inserted = Json::requireBool(object, "inserted");
    return record;
}

std::optional<TranscriptRecord> TranscriptRecord::tryFromJson(const Json::Object &object,
                                                              Json::DateEncoding dates)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const Json::Object *id = present(object, "id");
    const Json::Object *date = present(object, "date");
    const Json::Object *duration = present(object, "durationSeconds");
    const Json::Object *inserted = present(object, "inserted");
    const auto isText = [&object](const char *key) {
        return isString(present(object, key));
    };
    const auto isOptionalText = [&object](const char *key) {
        const Json::Object *value = present(object, key);
        return !value || value->is_string();
    };
    // The order matters. isString(id) and isString(date) come before text(*id) and text(*date), so
    // short-circuiting keeps text() from ever reading a non-string. An optional text may be
    // missing or null, but when it is present it must be a string.
    if (!isText("rawText") || !isText("cleanedText") || !isText("engineName")
        || !isText("localeIdentifier") || !duration || !duration->is_number() || !inserted
        || !inserted->is_boolean() || !isOptionalText("appName") || !isOptionalText("bundleID")
        || !isOptionalText("windowTitle") || !isString(id) || !isString(date)
        || !Json::parseUuid(text(*id)) || !Json::parseDate(text(*date), dates)) {
        return std::nullopt;
    }
    try {
        return fromJson(object, dates);
    } catch (const std::exception &) {
        return std::nullopt; // not reached: the checks above are those of fromJson()
    }
}

const std::vector<std::string> &TranscriptRecord::jsonKeys()
{
    // The list is built once, on first call, in the order toJson() writes the fields.
    static const std::vector<std::string> keys {
        "id",          "date",       "rawText",          "cleanedText",     "appName", "bundleID",
        "windowTitle", "engineName", "localeIdentifier", "durationSeconds", "inserted"};
    return keys;
}
