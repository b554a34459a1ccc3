#include "Core/Insertion/PasteArrival.h"

#include "Base/Async.h"
#include "Base/Unicode.h"
#include "Core/FocusContextReader.h"
#include "Platform/Accessibility.h"
#include "Platform/Atspi/AtspiAccessibility.h"
#include "Platform/FrontmostApplicationSource.h"
#include "Platform/X11/X11FrontmostApplicationSource.h"

#include <algorithm>

namespace PasteArrival {

namespace {

using Range = AccessibilityElement::Range;

// Where an accessible text holds one of its parts (a paragraph, an image) instead of characters.
constexpr QChar embeddedObject = QChar(0xFFFC);

bool sameSelection(const std::optional<Range> &a, const std::optional<Range> &b)
{
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return a->location == b->location && a->length == b->length;
}

// The field's text once a paste of nothing has replaced its selection.
QString withoutSelection(const Field &field)
{
    if (!field.selection || field.selection->length <= 0) {
        return field.text;
    }
    const qsizetype start =
        Unicode::utf16OffsetForScalarOffset(field.text, field.selection->location);
    const qsizetype end = Unicode::utf16OffsetForScalarOffset(
        field.text, field.selection->location + field.selection->length);
    return field.text.left(start) + field.text.mid(end);
}

// The text without its spaces and line breaks: how a target may rewrite what it pastes.
QString withoutSpaces(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) {
            result += c;
        }
    }
    return result;
}

// The text `now` holds where `before` had its selection: what is left once the text both share at
// the start and at the end is taken off.
QStringView arrivedText(const QString &before, const QString &now)
{
    const qsizetype shorter = std::min(before.size(), now.size());
    qsizetype start = 0;
    while (start < shorter && before.at(start) == now.at(start)) {
        ++start;
    }
    qsizetype end = 0;
    while (end < shorter - start
           && before.at(before.size() - 1 - end) == now.at(now.size() - 1 - end)) {
        ++end;
    }
    return QStringView(now).mid(start, now.size() - start - end);
}

} // namespace

namespace {

std::optional<Field> readElement(AccessibilityElement &element)
{
    if (element.isSecureTextField() != false) {
        return std::nullopt;
    }
    std::optional<QString> text = element.value();
    if (!text || text->contains(embeddedObject)) {
        return std::nullopt;
    }
    return Field {std::move(*text), element.selectedTextRange(), 0, element.reference(),
                  element.isMultiLine()};
}

} // namespace

std::optional<Field> read(FrontmostApplicationSource &applications, Accessibility &accessibility,
                          const std::optional<Element> &element)
{
    if (!accessibility.isTrusted()) {
        return std::nullopt;
    }
    if (element) {
        const std::unique_ptr<AccessibilityElement> again = accessibility.elementAt(*element);
        return again ? readElement(*again) : std::nullopt;
    }
    const std::optional<FrontmostApplication> application = applications.frontmostApplication();
    if (application && application->bundleIdentifier
        && FocusContextReader::buildsAccessibilityTreeOnDemand(*application->bundleIdentifier)) {
        accessibility.requestAccessibilityTree(*application);
    }
    const std::unique_ptr<AccessibilityElement> focused = accessibility.focusedElement(application);
    std::optional<Field> field = focused ? readElement(*focused) : std::nullopt;
    if (!field || !application || !application->windowIdentifier) {
        return field;
    }
    // A field is known to be of a window only when that window was active before and after it.
    const std::optional<FrontmostApplication> after = applications.frontmostApplication();
    if (!after || after->windowIdentifier != application->windowIdentifier) {
        return std::nullopt;
    }
    field->window = *application->windowIdentifier;
    return field;
}

QCoro::Task<std::optional<Field>> readFocused(std::optional<Element> element)
{
    QCoro::Task<std::optional<Field>> reading = Async::runInBackground([element] {
        X11FrontmostApplicationSource applications;
        AtspiAccessibility accessibility(readBudget);
        return read(applications, accessibility, element);
    });
    try {
        co_return co_await reading;
    } catch (...) {
        co_return std::nullopt;
    }
}

bool hasArrived(const Field &before, const Field &now)
{
    if (now.text == withoutSelection(before)) {
        return false;
    }
    return now.text != before.text || !sameSelection(now.selection, before.selection);
}

Shows shows(const Field &before, const Field &now, const QString &words)
{
    if (!hasArrived(before, now)) {
        return Shows::nothingNew;
    }
    const QString arrived = withoutSpaces(arrivedText(withoutSelection(before), now.text));
    const QString sent = withoutSpaces(words);
    if (!arrived.isEmpty() && !sent.isEmpty()
        && (arrived.contains(sent) || sent.startsWith(arrived))) {
        return Shows::theWords;
    }
    return Shows::otherText;
}

} // namespace PasteArrival
