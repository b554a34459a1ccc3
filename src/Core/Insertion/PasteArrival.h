#pragma once

#include "Platform/AccessibilityElement.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class Accessibility;
class FrontmostApplicationSource;

// Whether a paste has arrived in the field it was sent to, told from the outside through the
// accessibility service. The paste shortcut only asks the target to fetch the text; a target that
// stalls before it inserts it (Chromium under load) and sees the clipboard change meanwhile
// pastes nothing. So where the field can be read, the clipboard restore waits until the field
// shows the paste. The field is the one focused in the window the keys go to, read before them
// and then again by its reference: the focus may move on right after the keys (a click into
// another window), and the window it moves to says nothing about the paste.
//
// The field has the last word on what the target pasted. It may show nothing new yet, the words
// (as the target rewrote them: line breaks out of a one-line field, a length limit, spaces), or
// other text: a target that read the words at an owner change and then pasted a later content, a
// content someone else put on the clipboard, or the user typing while the paste waits. A fetch of
// the words counts as their arrival only until the field shows other text.
namespace PasteArrival {

// What a field shows, and where it is.
struct Field
{
    QString text;
    // Empty at the caret when nothing is selected; absent when the field does not say.
    std::optional<AccessibilityElement::Range> selection;
    // The window that was active when it was read (an X window id); 0 when unknown.
    quint64 window = 0;
    // The field itself, to read it again after the focus has moved on; absent when it cannot be
    // found again.
    std::optional<AccessibilityElement::Reference> element = std::nullopt;
    // Whether it holds several lines; absent when it does not say.
    std::optional<bool> multiLine = std::nullopt;
};

using Element = AccessibilityElement::Reference;

// A read off the calling thread of the focused field, or with `element` of that field wherever
// the focus is now; absent when it cannot be read.
using ReadField = std::function<QCoro::Task<std::optional<Field>>(std::optional<Element> element)>;

// The longest one read of the field may take: one request's patience.
constexpr std::chrono::milliseconds readBudget {1000};
// How often the field is read while the paste has not arrived.
constexpr std::chrono::milliseconds pollInterval {50};
// How long after the paste shortcut the text may take to show. A target stalled by a busy
// machine finishes its paste within a second or two; much later the user has moved on, and is
// better told that the text waits on the clipboard than left with an empty paste.
constexpr std::chrono::milliseconds waitLimit {3000};

// Reads the focused field through these services (blocking), or with `element` that field.
// Absent when it cannot be read: the service is off, nothing has the focus (or the element is
// gone), it is (or may be) a password field, it holds no text, its text stands in for parts of
// its own (a rich editor's paragraphs, as U+FFFC), where a paste may change the parts and leave
// the text alone, or the active window changed while it was read (the field may belong to either).
std::optional<Field> read(FrontmostApplicationSource &applications, Accessibility &accessibility,
                          const std::optional<Element> &element = std::nullopt);

// The desktop's focused field, or with `element` that field, read on the thread pool within
// readBudget.
QCoro::Task<std::optional<Field>> readFocused(std::optional<Element> element = std::nullopt);

// Whether the field `now` shows a paste made into `before`: it is neither as it was nor as an
// empty paste would leave it (the selection removed).
bool hasArrived(const Field &before, const Field &now);

// What a field read after the keys shows of the paste of `words` made into `before`.
enum class Shows {
    nothingNew,
    theWords,
    otherText,
};

// What arrived is told by the text that took the selection's place: it shows the words when,
// leaving out every space and line break, it holds them or begins them (a field with a length
// limit takes only their beginning); anything else is other text.
Shows shows(const Field &before, const Field &now, const QString &words);

} // namespace PasteArrival
