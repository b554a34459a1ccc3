#pragma once

#include <QString>

#include <optional>

// One element of another application's user interface, read through the accessibility service.
// Each request may fail (the application is gone, does not answer in time, or the element has no
// such value): a failed request gives nothing.
class AccessibilityElement
{
public:
    // A stretch of the element's text, in Unicode scalars (code points) from its start.
    struct Range
    {
        qint64 location = 0;
        qint64 length = 0;
    };

    // Where an element lives on the accessibility service, to be found again by another request
    // once the focus may have moved on: its application's name on the bus and its object's path.
    struct Reference
    {
        QString service;
        QString path;

        bool operator==(const Reference &) const = default;
    };

    virtual ~AccessibilityElement() = default;

    // Whether the element is a password field; nothing when the element did not say (it did not
    // answer in time, or is gone).
    virtual std::optional<bool> isSecureTextField() = 0;
    // Its whole text; nothing when it holds no text (a button, a checkbox, a slider).
    virtual std::optional<QString> value() = 0;
    // The selected text; empty when nothing is selected.
    virtual std::optional<QString> selectedText() = 0;
    // The selection; when nothing is selected, an empty range at the caret.
    virtual std::optional<Range> selectedTextRange() = 0;
    // Whether its text holds several lines (a text area) or one (an entry); nothing when it does
    // not say. Only after value(), which reads what the element is.
    virtual std::optional<bool> isMultiLine() = 0;
    // Where it lives; nothing when it cannot be found again.
    virtual std::optional<Reference> reference() = 0;
};
