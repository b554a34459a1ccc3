/*
 * Turns a WidgetMessage into one compact JSON object and back. Each protocol type has a fields()
 * overload that names its keys once and marks each one required or optional. Writer and Reader
 * both walk that same list, recursing through nested structs, lists and string maps. Writer builds
 * an insertion-ordered object, so keys appear in listed order, and its ok flag records any double
 * JSON cannot hold. Reader takes keys in any order, ignores unknown keys, and fails the message
 * when a required key is missing or null or a present value has the wrong type; encode() and
 * decode() then return nothing rather than a partial message.
 */
#include "Core/WidgetProtocol.h"

#include "Base/Json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Matches T with or without const, so one fields() overload serves the Writer, which passes const
// objects, and the Reader, which fills mutable ones.
template<class T, class U>
concept Is = std::same_as<std::remove_const_t<T>, U>;

// Each type lists its fields once, in declaration order; the writer and the reader walk the same
// list, so the two directions cannot drift apart.

template<class V, Is<WidgetEar> T>
void fields(V &v, T &x)
{
    // Keys given to opt() are left out of the output when the field holds no value; keys given to
    // req() are always written.
    v.opt("symbol", x.symbol);
    v.req("text", x.text);
    v.opt("level", x.level);
    v.opt("tint", x.tint);
    v.req("priority", x.priority);
    v.opt("sprite", x.sprite);
    v.opt("meta", x.meta);
}

template<class V, Is<WidgetStatus> T>
void fields(V &v, T &x)
{
    v.opt("sprite", x.sprite);
    v.opt("text", x.text);
}

template<class V, Is<WidgetAction> T>
void fields(V &v, T &x)
{
    v.req("id", x.id);
    v.req("title", x.title);
    v.opt("symbol", x.symbol);
    v.opt("tint", x.tint);
    v.opt("detail", x.detail);
}

template<class V, Is<WidgetItem> T>
void fields(V &v, T &x)
{
    v.req("id", x.id);
    v.opt("title", x.title);
    v.opt("path", x.path);
    v.opt("meta", x.meta);
    v.opt("sub", x.sub);
    v.opt("tint", x.tint);
}

template<class V, Is<WidgetTab> T>
void fields(V &v, T &x)
{
    v.req("title", x.title);
    v.opt("symbol", x.symbol);
    v.opt("icon", x.icon);
    v.req("width", x.width);
    v.req("height", x.height);
}

template<class V, Is<WidgetAgentPresentation> T>
void fields(V &v, T &x)
{
    v.opt("agent", x.agent);
    v.req("activity", x.activity);
    v.opt("sprite", x.sprite);
    v.opt("reason", x.reason);
    v.req("revision", x.revision);
    v.req("sourceEpoch", x.sourceEpoch);
    v.req("observedAt", x.observedAt);
    v.opt("pid", x.pid);
}

template<class V, Is<WidgetPane> T>
void fields(V &v, T &x)
{
    v.req("id", x.id);
    v.req("title", x.title);
    v.opt("frame", x.frame);
    v.opt("tty", x.tty);
    v.opt("agentPresentation", x.agentPresentation);
    v.opt("unread", x.unread);
    v.opt("agentSessionId", x.agentSessionId);
}

template<class V, Is<WidgetSession> T>
void fields(V &v, T &x)
{
    v.req("id", x.id);
    v.req("title", x.title);
    v.opt("subtitle", x.subtitle);
    v.opt("thumb", x.thumb);
    v.opt("state", x.state);
    v.opt("panes", x.panes);
    v.opt("windowId", x.windowId);
    v.opt("bg", x.bg);
}

template<class V, Is<WidgetDecl> T>
void fields(V &v, T &x)
{
    v.req("id", x.id);
    v.req("kind", x.kind);
    v.req("title", x.title);
    v.opt("symbol", x.symbol);
    v.opt("minW", x.minW);
    v.opt("minH", x.minH);
    v.opt("maxW", x.maxW);
    v.opt("maxH", x.maxH);
    v.opt("chart", x.chart);
}

template<class V, Is<WidgetSnapLayout> T>
void fields(V &v, T &x)
{
    v.req("id", x.id);
    v.req("name", x.name);
    v.req("columns", x.columns);
    v.req("rows", x.rows);
    v.req("zones", x.zones);
}

template<class V, Is<WidgetData> T>
void fields(V &v, T &x)
{
    v.opt("value", x.value);
    v.opt("unit", x.unit);
    v.opt("meta", x.meta);
    v.opt("series", x.series);
    v.opt("series2", x.series2);
    v.opt("gauge", x.gauge);
    v.opt("breakdown", x.breakdown);
    v.opt("seriesCap", x.seriesCap);
    v.opt("values", x.values);
    v.opt("valuesSplit", x.valuesSplit);
    v.opt("pressure", x.pressure);
    v.opt("pressureSeries", x.pressureSeries);
    v.opt("seriesLong", x.seriesLong);
    v.opt("series2Long", x.series2Long);
    v.opt("loadSeries", x.loadSeries);
    v.opt("valuesSeries", x.valuesSeries);
    v.opt("procs", x.procs);
    v.opt("procsTotal", x.procsTotal);
    v.opt("procsSumGB", x.procsSumGB);
    v.opt("partsGB", x.partsGB);
    v.opt("facts", x.facts);
}

template<class V, Is<WidgetMessage> T>
void fields(V &v, T &x)
{
    // These three are the keys every message must carry; which optional keys each type of message
    // uses is not checked here.
    v.req("v", x.v);
    v.req("type", x.type);
    v.req("app", x.app);
    v.opt("name", x.name);
    v.opt("ear", x.ear);
    v.opt("actions", x.actions);
    v.opt("items", x.items);
    v.opt("itemsTitle", x.itemsTitle);
    v.opt("tab", x.tab);
    v.opt("sessions", x.sessions);
    v.opt("actionId", x.actionId);
    v.opt("itemId", x.itemId);
    v.opt("rect", x.rect);
    v.opt("widgets", x.widgets);
    v.opt("widgetId", x.widgetId);
    v.opt("data", x.data);
    v.opt("placedIds", x.placedIds);
    v.opt("text", x.text);
    v.opt("lang", x.lang);
    v.opt("status", x.status);
    v.opt("phase", x.phase);
    v.opt("dragApp", x.dragApp);
    v.opt("dragTitle", x.dragTitle);
    v.opt("zone", x.zone);
    v.opt("snapLayouts", x.snapLayouts);
}

// Fills a JSON object from a struct; ok turns false, and stays false, once any value cannot be
// written.
class Writer
{
public:
    explicit Writer(OrderedJson &out)
        : m_out(out)
    { }

    bool ok = true;

    template<class T>
    void req(const char *key, const T &value)
    {
        // Assigning by key replaces an earlier value of the same key, which keeps its first
        // position in the ordered object.
        m_out[key] = write(value);
    }

    template<class T>
    void opt(const char *key, const std::optional<T> &value)
    {
        // An empty optional writes no key at all rather than null; Reader treats an absent key and
        // null alike.
        if (value) {
            req(key, *value);
        }
    }

private:
    OrderedJson write(const QString &value) { return value.toStdString(); }
    OrderedJson write(qint64 value) { return value; }
    OrderedJson write(bool value) { return value; }

    OrderedJson write(double value)
    {
        // NaN and the infinities have no JSON spelling: null goes in their place and the message
        // is marked failed, so encode() returns nothing.
        if (!std::isfinite(value)) {
            ok = false;
            return nullptr;
        }
        return value;
    }

    template<class T>
    OrderedJson write(const QList<T> &list)
    {
        // Each element goes through the overload for its own type, so a list of structs becomes an
        // array of objects.
        OrderedJson array = OrderedJson::array();
        for (const T &element : list) {
            array.push_back(write(element));
        }
        return array;
    }

    OrderedJson write(const QMap<QString, QString> &map)
    {
        OrderedJson object = OrderedJson::object();
        // QMap iterates in ascending key order, so the object's keys come out sorted.
        for (auto it = map.begin(); it != map.end(); ++it) {
            object[it.key().toStdString()] = it.value().toStdString();
        }
        return object;
    }

    // QString, QList and QMap are class types too, but the overloads above are preferred for them;
    // this one takes the protocol's structs.
    template<class T>
    requires std::is_class_v<T> OrderedJson write(const T &nested)
    {
        OrderedJson object = OrderedJson::object();
        Writer inner(object);
        fields(inner, nested);
        // A failure anywhere inside a nested struct fails the whole message.
        ok = ok && inner.ok;
        return object;
    }

    OrderedJson &m_out;
};

// Reads a JSON object into a struct; ok only ever turns false, and reading goes on past a failure,
// but the callers discard the result then.
class Reader
{
public:
    explicit Reader(const Json &in)
        : m_in(in)
    { }

    bool ok = true;

    template<class T>
    void req(const char *key, T &value)
    {
        const auto it = m_in.find(key);
        // A missing key, a null or a value of the wrong type each fail a required field.
        if (it == m_in.end() || it->is_null() || !read(*it, value)) {
            ok = false;
        }
    }

    template<class T>
    void opt(const char *key, std::optional<T> &value)
    {
        // Reset first, so a field absent from this message never keeps a value from an earlier
        // read into the same object.
        value.reset();
        const auto it = m_in.find(key);
        if (it == m_in.end() || it->is_null()) {
            return;
        }
        T read_value {};
        // A present value of the wrong type fails the message instead of being dropped as if it
        // were absent.
        if (!read(*it, read_value)) {
            ok = false;
            return;
        }
        value = std::move(read_value);
    }

private:
    static bool read(const Json &json, QString &value)
    {
        if (!json.is_string()) {
            return false;
        }
        const auto &text = json.get_ref<const std::string &>();
        value = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return true;
    }

    static bool read(const Json &json, qint64 &value)
    {
        // Non-negative integers may be held as unsigned; those above the qint64 maximum are
        // rejected rather than wrapped.
        if (json.is_number_unsigned()) {
            const auto number = json.get<std::uint64_t>();
            if (number > std::uint64_t(std::numeric_limits<qint64>::max())) {
                return false;
            }
            value = qint64(number);
            return true;
        }
        if (json.is_number_integer()) {
            value = json.get<std::int64_t>();
            return true;
        }
        // A peer's "3.0" is still the integer 3; "3.5" or 1e300 is not an integer.
        if (json.is_number_float()) {
            const double number = json.get<double>();
            // The bound of ±9.2e18 lies just inside the qint64 range of about ±9.22e18, so the
            // cast below cannot overflow; 9.3e18 is rejected.
            if (std::isfinite(number) && number == std::trunc(number) && number >= -9.2e18
                && number <= 9.2e18) {
                value = qint64(number);
                return true;
            }
        }
        return false;
    }

    static bool read(const Json &json, double &value)
    {
        // Integer JSON numbers are accepted for double fields as well: 3 reads as 3.0.
        if (!json.is_number()) {
            return false;
        }
        value = json.get<double>();
        return std::isfinite(value);
    }

    static bool read(const Json &json, bool &value)
    {
        if (!json.is_boolean()) {
            return false;
        }
        value = json.get<bool>();
        return true;
    }

    template<class T>
    static bool read(const Json &json, QList<T> &list)
    {
        if (!json.is_array()) {
            return false;
        }
        // One element of the wrong type fails the whole list; nothing is skipped.
        list.clear();
        list.reserve(qsizetype(json.size()));
        for (const Json &element : json) {
            T value {};
            if (!read(element, value)) {
                return false;
            }
            list.append(std::move(value));
        }
        return true;
    }

    static bool read(const Json &json, QMap<QString, QString> &map)
    {
        if (!json.is_object()) {
            return false;
        }
        map.clear();
        for (auto it = json.begin(); it != json.end(); ++it) {
            QString value;
            // Every value must be a string: {"a":1} fails the map and with it the message.
            if (!read(it.value(), value)) {
                return false;
            }
            map.insert(QString::fromStdString(it.key()), value);
        }
        return true;
    }

    template<class T>
    requires std::is_class_v<T>
    static bool read(const Json &json, T &nested)
    {
        if (!json.is_object()) {
            return false;
        }
        Reader inner(json);
        fields(inner, nested);
        return inner.ok;
    }

    const Json &m_in;
};

} // namespace

namespace WidgetProtocol {

std::optional<QByteArray> encode(const WidgetMessage &message)
{
    OrderedJson object = OrderedJson::object();
    Writer writer(object);
    fields(writer, message);
    if (!writer.ok) {
        return std::nullopt;
    }
    // Compact output with non-ASCII written as is; invalid UTF-8 in a string is replaced instead
    // of throwing, so a bad string does not make encode() fail.
    const std::string text = object.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<WidgetMessage> decode(QByteArrayView line)
{
    nlohmann::json json;
    try {
        // A parse error yields nothing; the parsed object is unordered, which suits Reader since
        // it looks keys up by name.
        json = ::Json::parseUnordered(line.begin(), line.end());
    } catch (const ::Json::DecodeError &) {
        return std::nullopt;
    }
    // A top-level array, string or number is not a message.
    if (!json.is_object()) {
        return std::nullopt;
    }
    WidgetMessage message;
    Reader reader(json);
    // Unknown keys are never looked at, so a peer may send fields that this side does not read.
    fields(reader, message);
    if (!reader.ok) {
        return std::nullopt;
    }
    return message;
}

} // namespace WidgetProtocol
