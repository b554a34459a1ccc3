#include "Base/JsonObjectScan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace Json {

namespace {

// Where a reading of JSON text is: outside strings, inside one, or just after a backslash in one.
enum class Lexical { outside, inString, afterBackslash };

// What the grammar of an open object or array takes next.
enum class Next : unsigned char { keyOrClose, key, colon, value, valueOrClose, commaOrClose };

constexpr std::size_t noKey = std::size_t(-1);

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters of a literal or a number, and of anything run into one.
bool isWordChar(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-'
        || c == '.';
}

const char *skipDigits(const char *p, const char *end)
{
    while (p != end && isDigit(*p)) {
        ++p;
    }
    return p;
}

// Whether the text is one JSON number as the grammar writes it.
bool isNumber(const char *p, const char *end, bool *hasExponent)
{
    if (p != end && *p == '-') {
        ++p;
    }
    if (p == end || !isDigit(*p)) {
        return false;
    }
    p = *p == '0' ? p + 1 : skipDigits(p, end);
    if (p != end && *p == '.') {
        const char *digits = p + 1;
        p = skipDigits(digits, end);
        if (p == digits) {
            return false;
        }
    }
    *hasExponent = p != end && (*p == 'e' || *p == 'E');
    if (*hasExponent) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        const char *digits = p;
        p = skipDigits(digits, end);
        if (p == digits) {
            return false;
        }
    }
    return p == end;
}

// What the scan shares between its readings.
struct Scan
{
    const std::vector<std::string> &keys;
    const std::function<void(const FoundObject &)> &found;
    int limit;
    std::size_t work = 0;

    // A token that a second look must settle (an escape, a byte beyond ASCII, a number that may be
    // too large): the reader itself judges it, so that nothing it refuses is reported.
    std::optional<nlohmann::json> readToken(const char *begin, const char *end)
    {
        work += std::size_t(end - begin);
        nlohmann::json value = nlohmann::json::parse(begin, end, nullptr, false);
        if (value.is_discarded()) {
            return std::nullopt;
        }
        return value;
    }

    std::size_t keyIndex(std::string_view key) const
    {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                return i;
            }
        }
        return noKey;
    }
};

// An object or array open in a reading.
struct Container
{
    const char *open = nullptr;
    bool isObject = true;
    Next next = Next::keyOrClose;
    std::size_t pendingKey = noKey; // the asked key whose value comes next
    const char *valueBegin = nullptr;
    std::vector<FoundMember> members;
};

// The readings that are in one lexical state here. Each began at an object that is still open,
// one inside the other: they share the containers from the outermost one's brace inward, and the
// grammar of the innermost container, which holds for all of them.
class Readings
{
public:
    bool alive() const { return m_top > m_bottom; }
    Lexical state() const { return m_state; }

    // A new reading at this brace, with no others.
    void start(const char *brace, Scan &scan)
    {
        m_state = Lexical::outside;
        m_bottom = m_top = 0;
        m_inWord = false;
        push(brace, true, scan);
    }

    // One character; false when it ends every reading here.
    bool read(const char *at, Scan &scan)
    {
        switch (m_state) {
        case Lexical::afterBackslash:
            m_state = Lexical::inString;
            return true;
        case Lexical::inString:
            return readInString(at, scan);
        case Lexical::outside:
            break;
        }
        if (m_inWord) {
            if (isWordChar(*at)) {
                return true;
            }
            m_inWord = false;
            if (!endWord(at, scan)) {
                return die();
            }
        }
        return readOutside(at, scan) || die();
    }

private:
    Container &top() { return m_containers[m_top - 1]; }

    bool die()
    {
        m_bottom = m_top = 0;
        return false;
    }

    bool readInString(const char *at, Scan &scan)
    {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            m_state = Lexical::outside;
            return endString(at + 1, scan) || die();
        }
        if (c == '\\') {
            m_state = Lexical::afterBackslash;
            m_plain = false;
        } else if (c < 0x20) {
            return die(); // a control character is written escaped
        } else if (c >= 0x80) {
            m_plain = false;
        }
        return true;
    }

    bool readOutside(const char *at, Scan &scan)
    {
        const char c = *at;
        if (isSpace(c)) {
            return true;
        }
        switch (c) {
        case '"':
            m_token = at;
            m_plain = true;
            m_state = Lexical::inString;
            m_stringIsKey = top().next == Next::keyOrClose || top().next == Next::key;
            return m_stringIsKey || beginValue(at);
        case '{':
        case '[':
            return beginValue(at) && push(at, c == '{', scan);
        case '}':
        case ']':
            return close(at, c == '}', scan);
        case ',':
            if (top().next != Next::commaOrClose) {
                return false;
            }
            top().next = top().isObject ? Next::key : Next::value;
            return true;
        case ':':
            if (top().next != Next::colon) {
                return false;
            }
            top().next = Next::value;
            return true;
        default:
            if (!isWordChar(c) || !beginValue(at)) {
                return false;
            }
            m_token = at;
            m_inWord = true;
            return true;
        }
    }

    bool beginValue(const char *at)
    {
        Container &container = top();
        if (container.next != Next::value && container.next != Next::valueOrClose) {
            return false;
        }
        container.valueBegin = at;
        return true;
    }

    void endValue(const char *afterValue)
    {
        Container &container = top();
        if (container.pendingKey != noKey) {
            container.members.push_back({container.pendingKey, container.valueBegin, afterValue});
            container.pendingKey = noKey;
        }
        container.next = Next::commaOrClose;
    }

    bool endString(const char *afterQuote, Scan &scan)
    {
        std::string_view text(m_token + 1, std::size_t(afterQuote - m_token - 2));
        std::optional<nlohmann::json> read;
        if (!m_plain) {
            read = scan.readToken(m_token, afterQuote);
            if (!read) {
                return false;
            }
            text = read->get_ref<const std::string &>();
        }
        if (!m_stringIsKey) {
            endValue(afterQuote);
            return true;
        }
        top().pendingKey = scan.keyIndex(text);
        top().next = Next::colon;
        return true;
    }

    bool endWord(const char *afterWord, Scan &scan)
    {
        const std::string_view word(m_token, std::size_t(afterWord - m_token));
        bool hasExponent = false;
        if (word != "true" && word != "false" && word != "null") {
            if (!isNumber(m_token, afterWord, &hasExponent)) {
                return false;
            }
            // Without an exponent, 300 digits stay far below the largest double; beyond, the
            // reader refuses what it cannot hold.
            if ((hasExponent || word.size() > 300) && !scan.readToken(m_token, afterWord)) {
                return false;
            }
        }
        endValue(afterWord);
        return true;
    }

    bool push(const char *open, bool isObject, Scan &scan)
    {
        if (m_top == m_containers.size()) {
            if (m_bottom > 0 && m_bottom >= m_top - m_bottom) {
                // Most of the slots belong to readings gone too deep: reuse them.
                std::move(m_containers.begin() + std::ptrdiff_t(m_bottom),
                          m_containers.begin() + std::ptrdiff_t(m_top), m_containers.begin());
                m_top -= m_bottom;
                m_bottom = 0;
            } else {
                m_containers.emplace_back();
            }
        }
        Container &container = m_containers[m_top++];
        container.open = open;
        container.isObject = isObject;
        container.next = isObject ? Next::keyOrClose : Next::valueOrClose;
        container.pendingKey = noKey;
        container.members.clear();
        // The outermost reading nests deepest; the arrays it holds matter to no other.
        while (alive() && m_top - m_bottom > std::size_t(scan.limit)) {
            do {
                ++m_bottom;
            } while (alive() && !m_containers[m_bottom].isObject);
        }
        return alive();
    }

    bool close(const char *at, bool isObject, Scan &scan)
    {
        Container &container = top();
        const Next allowed = isObject ? Next::keyOrClose : Next::valueOrClose;
        if (container.isObject != isObject
            || (container.next != allowed && container.next != Next::commaOrClose)) {
            return false;
        }
        if (isObject) {
            scan.found({container.open, at + 1, container.members});
        }
        --m_top;
        if (!alive()) {
            return die(); // the outermost reading is done: nothing is left to follow
        }
        endValue(at + 1);
        return true;
    }

    Lexical m_state = Lexical::outside;
    // m_containers[m_bottom, m_top) are open; an object among them is where a reading began.
    std::vector<Container> m_containers;
    std::size_t m_bottom = 0;
    std::size_t m_top = 0;
    // The string or the literal or number being read.
    const char *m_token = nullptr;
    bool m_inWord = false;
    bool m_stringIsKey = false;
    // The string so far is printable ASCII without an escape: it needs no second look.
    bool m_plain = true;
};

} // namespace

std::size_t forEachObject(const char *begin, const char *end, const std::vector<std::string> &keys,
                          const std::function<void(const FoundObject &)> &found, int limit)
{
    Scan scan {keys, found, limit};
    // At most two groups of readings are alive at once (outside strings and inside one, or inside
    // one and just after a backslash); a third slot keeps the bookkeeping simple.
    std::array<Readings, 3> groups;
    const auto anyAlive = [&groups] {
        return groups[0].alive() || groups[1].alive() || groups[2].alive();
    };
    for (const char *at = begin; at != end; ++at) {
        if (!anyAlive()) {
            at = static_cast<const char *>(std::memchr(at, '{', std::size_t(end - at)));
            if (!at) {
                break;
            }
        }
        bool braceTaken = false;
        for (Readings &readings : groups) {
            if (!readings.alive()) {
                continue;
            }
            ++scan.work;
            const bool wasOutside = readings.state() == Lexical::outside;
            if (readings.read(at, scan) && wasOutside && *at == '{') {
                braceTaken = true;
            }
        }
        if (*at == '{' && !braceTaken) {
            for (Readings &readings : groups) {
                if (!readings.alive()) {
                    readings.start(at, scan);
                    break;
                }
            }
        }
    }
    return scan.work;
}

} // namespace Json
