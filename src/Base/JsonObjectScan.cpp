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

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

// The checks the reader makes of a string's bytes, made as they come: UTF-8 well formed, control
// characters escaped, only the escapes JSON knows, and a \u escape of a high surrogate followed by
// one of a low surrogate.
class StringCheck
{
public:
    enum class Verdict { goOn, backslash, closingQuote, refused };

    // Printable ASCII without an escape so far: the string is what its bytes say.
    bool isPlain() const { return m_plain; }

    // A byte of the string, not one just after a backslash.
    Verdict read(unsigned char c)
    {
        if (m_continuation > 0) {
            if (c < m_low || c > m_high) {
                return Verdict::refused;
            }
            m_low = 0x80;
            m_high = 0xBF;
            --m_continuation;
            return Verdict::goOn;
        }
        if (m_hexDigits > 0) {
            const int digit = hexValue(c);
            if (digit < 0) {
                return Verdict::refused;
            }
            m_codeUnit = m_codeUnit * 16 + unsigned(digit);
            if (--m_hexDigits > 0) {
                return Verdict::goOn;
            }
            return endCodeUnit() ? Verdict::goOn : Verdict::refused;
        }
        if (m_lowSurrogateDue && c != '\\') {
            return Verdict::refused;
        }
        if (c == '"') {
            return Verdict::closingQuote;
        }
        if (c == '\\') {
            m_plain = false;
            return Verdict::backslash;
        }
        if (c < 0x20) {
            return Verdict::refused;
        }
        if (c >= 0x80) {
            m_plain = false;
            return beginSequence(c) ? Verdict::goOn : Verdict::refused;
        }
        return Verdict::goOn;
    }

    // The byte after a backslash.
    bool readEscaped(unsigned char c)
    {
        if (m_lowSurrogateDue && c != 'u') {
            return false;
        }
        switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u':
            m_hexDigits = 4;
            m_codeUnit = 0;
            return true;
        default:
            return false;
        }
    }

private:
    // The well-formed sequences of RFC 3629: no overlong forms, no surrogates, nothing beyond
    // U+10FFFF.
    bool beginSequence(unsigned char lead)
    {
        m_low = 0x80;
        m_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            m_continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            m_continuation = 2;
            m_low = lead == 0xE0 ? 0xA0 : 0x80;
            m_high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            m_continuation = 3;
            m_low = lead == 0xF0 ? 0x90 : 0x80;
            m_high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        return true;
    }

    bool endCodeUnit()
    {
        const bool high = m_codeUnit >= 0xD800 && m_codeUnit <= 0xDBFF;
        const bool low = m_codeUnit >= 0xDC00 && m_codeUnit <= 0xDFFF;
        if (m_lowSurrogateDue) {
            m_lowSurrogateDue = false;
            return low;
        }
        m_lowSurrogateDue = high;
        return !low;
    }

    int m_continuation = 0; // UTF-8 continuation bytes still due
    unsigned char m_low = 0x80; // the range of the next one
    unsigned char m_high = 0xBF;
    int m_hexDigits = 0; // of a \u escape, still due
    unsigned m_codeUnit = 0;
    bool m_lowSurrogateDue = false;
    bool m_plain = true;
};

// What the scan shares between its readings.
struct Scan
{
    const std::vector<std::string> &keys;
    const std::function<void(const FoundObject &)> &found;
    int limit;
    std::size_t work = 0;

    // A token that a second look must settle (the text of a key with an escape or a byte beyond
    // ASCII, a number that may be too large): the reader itself reads it.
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
            return m_string.readEscaped(static_cast<unsigned char>(*at)) || die();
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
        switch (m_string.read(static_cast<unsigned char>(*at))) {
        case StringCheck::Verdict::goOn:
            return true;
        case StringCheck::Verdict::backslash:
            m_state = Lexical::afterBackslash;
            return true;
        case StringCheck::Verdict::closingQuote:
            m_state = Lexical::outside;
            return endString(at + 1, scan) || die();
        case StringCheck::Verdict::refused:
            break;
        }
        return die();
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
            m_string = {};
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
        if (!m_stringIsKey) {
            endValue(afterQuote);
            return true;
        }
        std::string_view key(m_token + 1, std::size_t(afterQuote - m_token - 2));
        std::optional<nlohmann::json> unescaped;
        if (!m_string.isPlain()) {
            unescaped = scan.readToken(m_token, afterQuote);
            if (!unescaped) {
                return false; // not reached: the string was checked as it came
            }
            key = unescaped->get_ref<const std::string &>();
        }
        top().pendingKey = scan.keyIndex(key);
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
    StringCheck m_string;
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
