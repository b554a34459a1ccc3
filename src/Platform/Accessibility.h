#pragma once

#include "Platform/AccessibilityElement.h"
#include "Platform/FrontmostApplication.h"

#include <QString>

#include <memory>
#include <optional>

// The desktop's accessibility service: what other applications expose of their windows and
// focused elements. Each request waits a limited time for the other application; a request that
// fails gives nothing.
class Accessibility
{
public:
    virtual ~Accessibility() = default;

    // Whether other applications can be read at all (the service is running and switched on).
    // False also when the service could not say: timedOut() or failed() then tells so.
    virtual bool isTrusted() = 0;
    // Asks an application that builds its accessibility tree only on demand (Chromium and
    // Electron) to build it. The result is not reported.
    virtual void requestAccessibilityTree(const FrontmostApplication &application) = 0;
    // The title of the application's focused window.
    virtual std::optional<QString> focusedWindowTitle(const FrontmostApplication &application) = 0;
    // The element that has the keyboard focus, looked for first in `application` when one is
    // given, else anywhere on the desktop.
    virtual std::unique_ptr<AccessibilityElement>
    focusedElement(const std::optional<FrontmostApplication> &application) = 0;
    // The element at `reference`, whether or not it has the focus now; null when the service
    // cannot be asked (isTrusted() was not true first). Its requests may still fail.
    virtual std::unique_ptr<AccessibilityElement>
    elementAt(const AccessibilityElement::Reference &reference) = 0;
    // Whether a request so far went unanswered for lack of time: the other application let it
    // time out, or the time this object was given had run out. What was not found may then exist.
    virtual bool timedOut() = 0;
    // Whether the last isTrusted() or focusedElement() call had no answer to give because a
    // request failed: the bus gave an error, or an application or one of its elements went away
    // while it was read. What was not found may then exist. A service that answers that it is
    // switched off, or a search that got every answer and found no focus, is not a failure.
    virtual bool failed() = 0;
};
