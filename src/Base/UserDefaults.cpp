#include "Base/UserDefaults.h"

#include "Base/BoundedFile.h"
#include "Base/Json.h"
#include "Base/Paths.h"
#include "Base/PrivateFiles.h"
#include "Base/SerialQueue.h"
#include "Base/Timer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using Json::Object;

namespace {

// Data values are written as {"$data": "<base64>"} so that they read back as data, not text.
const char *const kDataMarker = "$data";

std::atomic<UserDefaults *> g_defaultsOverride {nullptr};

// `depth` counts the arrays and objects around the value. A value nested deeper than a reader
// accepts has no file form: written, it would make the whole file unreadable at the next start.
std::optional<Object> toJson(const QVariant &value, int depth)
{
    if (!value.isValid()) {
        // A null inside a list read from the file goes back out as it came in.
        return Object(nullptr);
    }
    const auto container = [depth]() -> bool {
        return depth + 1 <= Json::maxNestingDepth;
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Object(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return Object(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return Object(static_cast<std::uint64_t>(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return Object(value.toDouble());
    case QMetaType::QString:
        return Object(value.toString().toStdString());
    case QMetaType::QByteArray: {
        if (!container()) {
            return std::nullopt;
        }
        Object object = Object::object();
        object[kDataMarker] = value.toByteArray().toBase64().toStdString();
        return object;
    }
    case QMetaType::QStringList: {
        if (!container()) {
            return std::nullopt;
        }
        Object array = Object::array();
        for (const QString &item : value.toStringList()) {
            array.push_back(item.toStdString());
        }
        return array;
    }
    case QMetaType::QVariantList: {
        if (!container()) {
            return std::nullopt;
        }
        Object array = Object::array();
        for (const QVariant &item : value.toList()) {
            auto encoded = toJson(item, depth + 1);
            if (!encoded) {
                return std::nullopt;
            }
            array.push_back(std::move(*encoded));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        if (!container()) {
            return std::nullopt;
        }
        Object object = Object::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto encoded = toJson(it.value(), depth + 1);
            if (!encoded) {
                return std::nullopt;
            }
            object[it.key().toStdString()] = std::move(*encoded);
        }
        return object;
    }
    default:
        return std::nullopt;
    }
}

// Whether toJson() gives the value a file form, found without building it: every change is
// checked on the caller's thread, and a vocabulary list holds thousands of texts.
bool hasFileForm(const QVariant &value, int depth)
{
    const bool container = depth + 1 <= Json::maxNestingDepth;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return container;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return container && std::all_of(list.cbegin(), list.cend(), [depth](const QVariant &item) {
                   return hasFileForm(item, depth + 1);
               });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return container && std::all_of(map.cbegin(), map.cend(), [depth](const QVariant &item) {
                   return hasFileForm(item, depth + 1);
               });
    }
    default:
        return toJson(value, depth).has_value();
    }
}

// How much of a value a typed read can use: a read of a list of texts or of data stops at the
// first thing that cannot be part of one, rather than building whatever else the file holds.
enum class Limit {
    none,
    // An array of texts.
    strings,
    // {"$data": "<base64>"}.
    data,
};

// Builds a value of the file while the parser reads it, with no document in between: a file of
// millions of small arrays would otherwise be built twice, once as JSON and once as values. Reads
// as a document would: a repeated key takes its last value, a null entry of an object is an
// absent key, an array of texts is a string list, and {"$data": "<base64>"} is data.
class ValueBuilder
{
public:
    explicit ValueBuilder(Limit limit = Limit::none)
        : m_limit(limit)
    {
    }

    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = Object::binary_t;

    bool null() { return add(QVariant()); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(std::int64_t value) { return add(QVariant::fromValue<qint64>(value)); }
    bool number_unsigned(std::uint64_t value) { return add(QVariant::fromValue<quint64>(value)); }
    bool number_float(double value, const std::string &) { return add(value); }
    bool string(std::string &value) { return add(QString::fromStdString(value)); }
    bool binary(binary_t &) { return false; } // JSON text has none

    bool start_object(std::size_t)
    {
        if (m_limit != Limit::none && (!m_open.empty() || m_limit == Limit::strings)) {
            return false;
        }
        m_open.push_back({});
        m_open.back().isObject = true;
        return true;
    }
    bool key(std::string &key)
    {
        if (m_limit == Limit::data && key != kDataMarker) {
            return false;
        }
        Open &object = m_open.back();
        object.key = sharedKey(key);
        object.onlyData = object.onlyData && key == kDataMarker;
        return true;
    }
    bool end_object()
    {
        Open object = std::move(m_open.back());
        m_open.pop_back();
        const auto data = object.map.constFind(QLatin1String(kDataMarker));
        if (object.onlyData && data != object.map.cend() && data->typeId() == QMetaType::QString) {
            return add(QByteArray::fromBase64(data->toString().toUtf8()));
        }
        return add(std::move(object.map));
    }
    bool start_array(std::size_t)
    {
        if (m_limit != Limit::none && (!m_open.empty() || m_limit == Limit::data)) {
            return false;
        }
        m_open.push_back({});
        return true;
    }
    bool end_array()
    {
        Open array = std::move(m_open.back());
        m_open.pop_back();
        if (!array.allStrings) {
            return add(std::move(array.list));
        }
        QStringList strings;
        strings.reserve(array.list.size());
        for (const QVariant &item : std::as_const(array.list)) {
            strings.append(item.toString());
        }
        return add(std::move(strings));
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        return false;
    }

    QVariant result() const { return m_result; }

private:
    // The dictionaries of a file mostly repeat a few keys: each is made once and shared, which
    // saves an allocation for every entry.
    QString sharedKey(const std::string &key)
    {
        if (const auto known = m_keys.find(key); known != m_keys.end()) {
            return known->second;
        }
        QString made = QString::fromStdString(key);
        if (m_keys.size() < maxSharedKeys) {
            m_keys.emplace(key, made);
        }
        return made;
    }
    static constexpr std::size_t maxSharedKeys = 4096;

    struct Open
    {
        bool isObject = false;
        QVariantMap map;
        QString key;
        // No key but the data marker so far.
        bool onlyData = true;
        QVariantList list;
        bool allStrings = true;
    };

    bool add(QVariant value)
    {
        if (m_limit != Limit::none && !m_open.empty() && value.typeId() != QMetaType::QString) {
            return false;
        }
        if (m_open.empty()) {
            m_result = std::move(value);
            return true;
        }
        Open &open = m_open.back();
        if (!open.isObject) {
            open.allStrings = open.allStrings && value.typeId() == QMetaType::QString;
            open.list.append(std::move(value));
        } else if (value.isValid()) {
            open.map.insert(open.key, std::move(value));
        } else {
            // A null entry reads as an absent key, as it would have been had it not been
            // written; also when it repeats a key.
            open.map.remove(open.key);
        }
        return true;
    }

    const Limit m_limit;
    std::vector<Open> m_open;
    std::unordered_map<std::string, QString> m_keys;
    QVariant m_result;
};

// The value a text of the file holds, as far as `limit` lets it be read; nothing when it cannot.
std::optional<QVariant> readValue(const QByteArray &text, Limit limit)
{
    ValueBuilder builder(limit);
    if (!Object::sax_parse(text.constBegin(), text.constEnd(), &builder)) {
        return std::nullopt;
    }
    return builder.result();
}

// Whether the JSON text `text` is an object: its first character after a byte order mark and
// blanks opens one.
bool holdsObject(const QByteArray &text)
{
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF")) {
        rest = rest.sliced(3);
    }
    return rest.trimmed().startsWith('{');
}

// Each value of the object `text` holds, as it stands in the text, by key. `text` is one JSON
// object, as Json::parse() accepted it: outside strings only its own brackets and separators are
// left to tell where a value ends.
QHash<QString, QByteArray> memberTexts(const QByteArray &text)
{
    QHash<QString, QByteArray> members;
    const char *const end = text.constEnd();
    const auto skipSpace = [end](const char *at) {
        while (at != end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) {
            ++at;
        }
        return at;
    };
    // One past the closing quote of the string that starts at `at`.
    const auto afterString = [end](const char *at) {
        for (++at; at != end && *at != '"'; ++at) {
            if (*at == '\\') {
                ++at;
            }
        }
        return at + 1;
    };
    // Where the value that starts at `at` ends: at the comma or the brace after it.
    const auto afterValue = [end, &afterString](const char *at) {
        int depth = 0;
        for (; at != end; ++at) {
            if (*at == '"') {
                at = afterString(at) - 1;
            } else if (*at == '{' || *at == '[') {
                ++depth;
            } else if (*at == '}' || *at == ']') {
                if (depth == 0) {
                    return at;
                }
                --depth;
            } else if (*at == ',' && depth == 0) {
                return at;
            }
        }
        return at;
    };
    const char *at = skipSpace(std::find(text.constBegin(), end, '{') + 1);
    while (at != end && *at == '"') {
        const char *keyEnd = afterString(at);
        const QByteArray keyText(at, keyEnd - at);
        // Only a key with an escape needs the parser to read it.
        const QString key = keyText.contains('\\')
            ? QString::fromStdString(Json::parse(keyText).get<std::string>())
            : QString::fromUtf8(keyText.mid(1, keyText.size() - 2));
        const char *valueBegin = skipSpace(skipSpace(keyEnd) + 1);
        const char *valueEnd = afterValue(valueBegin);
        const char *next = valueEnd;
        while (valueEnd != valueBegin && (valueEnd[-1] == ' ' || valueEnd[-1] == '\t'
                                          || valueEnd[-1] == '\n' || valueEnd[-1] == '\r')) {
            --valueEnd;
        }
        // A repeated key reads as its last value, as the parser takes it; a null one as no key.
        const QByteArray value(valueBegin, valueEnd - valueBegin);
        if (value == "null") {
            members.remove(key);
        } else {
            members.insert(key, value);
        }
        at = next != end && *next == ',' ? skipSpace(next + 1) : end;
    }
    return members;
}

// One key's entry in the file, "key":value, without the comma.
struct Entry
{
    QString key;
    QByteArray text;
};

// The entries of the file, in key order: a value as it was read when it has not changed since,
// so that a value the application only read is written back exactly as it was (a number such as
// 1e9 keeps its form instead of growing to 1000000000.0); others from their value. Nothing when a
// value has no file form.
std::optional<std::vector<Entry>> entries(const QVariantMap &values,
                                          const QHash<QString, QByteArray> &readTexts)
{
    QStringList keys = readTexts.keys();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!readTexts.contains(it.key())) {
            keys.append(it.key());
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<Entry> result;
    result.reserve(std::size_t(keys.size()));
    for (const QString &key : std::as_const(keys)) {
        QByteArray text = Json::serialize(Object(key.toStdString())) + ':';
        if (const auto read = readTexts.constFind(key); read != readTexts.cend()) {
            text += *read;
        } else if (const auto value = toJson(values.value(key), 1)) {
            text += Json::serialize(*value);
        } else {
            return std::nullopt;
        }
        result.push_back({key, std::move(text)});
    }
    return result;
}

// The file's text: compact JSON. When that outgrows maxFileBytes, the keys the application does
// not know (another version's, or a stray edit's) are left out, largest first, so that what it
// knows is never lost for what it does not. Nothing when even what it knows does not fit.
std::optional<QByteArray> fileText(std::vector<Entry> entries, const QSet<QString> &known)
{
    // The braces, and a comma between entries.
    qint64 size = 2 + std::max(qint64(entries.size()) - 1, qint64(0));
    for (const Entry &entry : entries) {
        size += entry.text.size();
    }
    if (size > UserDefaults::maxFileBytes) {
        std::vector<Entry *> unknown;
        for (Entry &entry : entries) {
            if (!known.contains(entry.key)) {
                unknown.push_back(&entry);
            }
        }
        std::sort(unknown.begin(), unknown.end(),
                  [](const Entry *a, const Entry *b) { return a->text.size() > b->text.size(); });
        for (Entry *entry : unknown) {
            if (size <= UserDefaults::maxFileBytes) {
                break;
            }
            size -= entry->text.size() + 1;
            qWarning() << "defaults: left out" << entry->key << "(" << entry->text.size()
                       << "bytes), which this version does not use, to keep the file within"
                       << UserDefaults::maxFileBytes << "bytes";
            entry->text.clear();
        }
    }
    if (size > UserDefaults::maxFileBytes) {
        return std::nullopt;
    }
    QByteArray text;
    text.reserve(size);
    text += '{';
    for (const Entry &entry : entries) {
        if (!entry.text.isEmpty()) {
            if (text.size() > 1) {
                text += ',';
            }
            text += entry.text;
        }
    }
    text += '}';
    return text;
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent, Clock &clock)
    : QObject(parent)
    , m_filePath(filePath)
    , m_clock(clock)
{
    if (m_filePath.isEmpty()) {
        return;
    }
    load();
    m_writer = std::make_unique<SerialQueue>(QStringLiteral("org.sonorvelle.defaults"));
    // A child, so that it moves with the store to the thread whose event loop runs it.
    m_writeTimer = m_clock.makeTimer().release();
    m_writeTimer->setParent(this);
    connect(m_writeTimer, &Timer::timeout, this,
            [this] { m_writer->async([this] { writePending(); }); });
}

UserDefaults::~UserDefaults()
{
    flush();
}

void UserDefaults::load()
{
    // Whatever is at the path and cannot be read is kept, never replaced: it may be a passing
    // fault (a file of another owner, a failing disk) or hold settings that can be recovered by
    // hand.
    const BoundedFile::Result file = BoundedFile::read(m_filePath, maxFileBytes);
    if (file.status == BoundedFile::Status::missing) {
        return; // the first start
    }
    if (!file.isRead()) {
        qWarning() << "defaults: cannot read" << m_filePath << file.error
                   << "; starting empty, the file is kept";
        m_mustSetAside = true;
        return;
    }

    if (!Json::withinNestingDepth(file.bytes.constBegin(), file.bytes.constEnd())) {
        qWarning() << "defaults: unreadable file" << m_filePath << "nested deeper than"
                   << Json::maxNestingDepth << "levels; starting empty, the file is kept";
        m_mustSetAside = true;
        return;
    }
    // Checked whole, without building anything: each value is built at its first read, so that
    // launch pays only for the settings it reads.
    if (!Object::accept(file.bytes.constBegin(), file.bytes.constEnd())) {
        QString problem;
        try {
            Json::parse(file.bytes);
        } catch (const Json::DecodeError &error) {
            problem = QString::fromUtf8(error.what());
        }
        qWarning() << "defaults: unreadable file" << m_filePath << problem
                   << "; starting empty, the file is kept";
        m_mustSetAside = true;
        return;
    }
    if (!holdsObject(file.bytes)) {
        qWarning() << "defaults: file holds no settings object" << m_filePath
                   << "; starting empty, the file is kept";
        m_mustSetAside = true;
        return;
    }
    m_readTexts = memberTexts(file.bytes);
}

UserDefaults &UserDefaults::standard()
{
    if (UserDefaults *instance = g_defaultsOverride.load()) {
        return *instance;
    }
    static UserDefaults *shared = [] {
        auto *store = new UserDefaults(Paths::configFolder() + QStringLiteral("/defaults.json"));
        // Its writes are timed on the main thread, wherever it is first used.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            store->moveToThread(app->thread());
        }
        return store;
    }();
    return *shared;
}

void UserDefaults::overrideStandard(UserDefaults *instance)
{
    g_defaultsOverride.store(instance);
}

QVariant UserDefaults::value(const QString &key, Form form) const
{
    std::lock_guard lock(m_mutex);
    m_used.insert(key);
    if (const auto it = m_values.constFind(key); it != m_values.cend()) {
        return *it;
    }
    const auto text = m_readTexts.constFind(key);
    if (text == m_readTexts.cend()) {
        return {};
    }
    // A read that cannot use what the text holds builds nothing of it.
    const char first = text->front();
    const bool fits = form == Form::any || (form == Form::boolean && (first == 't' || first == 'f'))
        || (form == Form::number && (first == '-' || (first >= '0' && first <= '9')))
        || (form == Form::string && first == '"')
        || (form == Form::strings && first == '[')
        || ((form == Form::data || form == Form::dictionary) && first == '{');
    if (!fits) {
        return {};
    }
    const Limit limit = form == Form::strings ? Limit::strings
        : form == Form::data                  ? Limit::data
                                              : Limit::none;
    const std::optional<QVariant> read = readValue(*text, limit);
    if (!read) {
        return {};
    }
    m_values.insert(key, *read);
    return *read;
}

QVariant UserDefaults::object(const QString &key) const
{
    return value(key, Form::any);
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    m_used.insert(key);
    return m_values.contains(key) || m_readTexts.contains(key);
}

void UserDefaults::registerKnownKeys(const QStringList &keys)
{
    std::lock_guard lock(m_mutex);
    for (const QString &key : keys) {
        m_known.insert(key);
    }
}

QStringList UserDefaults::keys() const
{
    std::lock_guard lock(m_mutex);
    QStringList keys = m_readTexts.keys();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (!m_readTexts.contains(it.key())) {
            keys.append(it.key());
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const QVariant value = this->value(key, Form::boolean);
    if (value.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QVariant value = this->value(key, Form::number);
    if (!isNumber(value)) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e18) {
            return std::nullopt;
        }
        return static_cast<qint64>(number);
    }
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        // The file's numbers above the largest qint64 are read unsigned; cast, they would come out
        // negative (a retention of "for ever", a delay of -1) where they are out of range.
        const quint64 number = value.toULongLong();
        if (number > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(number);
    }
    return value.toLongLong();
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const QVariant value = this->value(key, Form::number);
    if (!isNumber(value)) {
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant value = this->value(key, Form::string);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QStringList> UserDefaults::stringArray(const QString &key) const
{
    const QVariant value = this->value(key, Form::strings);
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList();
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList strings;
        for (const QVariant &item : value.toList()) {
            if (item.typeId() != QMetaType::QString) {
                return std::nullopt;
            }
            strings.append(item.toString());
        }
        return strings;
    }
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const QVariant value = this->value(key, Form::data);
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value.toByteArray();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString &key) const
{
    const QVariant value = this->value(key, Form::dictionary);
    if (value.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return value.toMap();
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    if (!hasFileForm(value, 1)) {
        qWarning() << "defaults: unsupported value type or nesting for" << key << value.typeName();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
        noteChangeLocked(key);
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.remove(key);
        noteChangeLocked(key);
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::noteChangeLocked(const QString &key)
{
    m_used.insert(key);
    m_readTexts.remove(key);
    m_dirty = true;
    // The unreadable file is kept under the time of the change that replaces it; the writer's
    // thread never reads the clock, which may be a test's.
    if (m_mustSetAside) {
        m_changedAt = m_clock.now();
    }
}

void UserDefaults::scheduleWrite()
{
    if (!m_writer) {
        return;
    }
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &UserDefaults::scheduleWrite, Qt::QueuedConnection);
        return;
    }
    // A running timer is left to run, so that changes made while typing wait at most one delay.
    if (!m_writeTimer->isActive()) {
        m_writeTimer->start(writeDelay, false);
    }
}

void UserDefaults::flush()
{
    if (!m_writer) {
        return;
    }
    if (QThread::currentThread() == thread()) {
        m_writeTimer->stop();
    }
    m_writer->sync([this] { writePending(); });
}

void UserDefaults::waitForWritesForTesting()
{
    if (m_writer) {
        m_writer->sync([] {});
    }
}

void UserDefaults::writePending()
{
    QVariantMap values;
    QHash<QString, QByteArray> readTexts;
    QSet<QString> known;
    QDateTime changedAt;
    {
        std::lock_guard lock(m_mutex);
        if (!m_dirty) {
            return;
        }
        m_dirty = false;
        values = m_values;
        readTexts = m_readTexts;
        known = m_known;
        known.unite(m_used);
        changedAt = m_changedAt;
    }
    if (m_writeBlocked) {
        return;
    }
    auto fileEntries = entries(values, readTexts);
    if (!fileEntries) {
        qWarning() << "defaults: a value has no file form; not written:" << m_filePath;
        return;
    }
    const std::optional<QByteArray> bytes = fileText(std::move(*fileEntries), known);
    if (!bytes) {
        // Written, it would be refused at the next start and every setting with it.
        qWarning() << "defaults: the settings outgrew" << maxFileBytes
                   << "bytes; not written:" << m_filePath;
        return;
    }
    if (m_mustSetAside) {
        if (!setAsideUnreadableFile(changedAt)) {
            m_writeBlocked = true;
            qWarning() << "defaults: the unreadable file cannot be kept aside; changes stay in "
                          "memory until the next start:"
                       << m_filePath;
            return;
        }
        m_mustSetAside = false;
    }
    QSaveFile file(m_filePath);
    if (!PrivateFiles::open(file, QIODevice::WriteOnly)) {
        qWarning() << "defaults: cannot write" << m_filePath << file.errorString();
        return;
    }
    file.write(*bytes);
    if (!file.commit()) {
        qWarning() << "defaults: cannot write" << m_filePath << file.errorString();
    }
}

bool UserDefaults::setAsideUnreadableFile(const QDateTime &now)
{
    QString movedTo;
    if (!Paths::setAsideUnreadable(m_filePath, now, &movedTo)) {
        return false;
    }
    if (!movedTo.isEmpty()) {
        qWarning() << "defaults: unreadable file kept as" << movedTo;
    }
    return true;
}
