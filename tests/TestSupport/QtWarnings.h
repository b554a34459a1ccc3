#pragma once

#include "TestSupport/QtMessageRecorder.h"

// A warning, critical or fatal message: Qt reports a misuse (a window asked to take the focus it
// refuses, a property missing) only by printing it.
inline bool isQtWarning(QtMsgType type, const QString &)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

// Records every warning Qt prints while it lives.
using QtWarnings = QtMessageRecorder<&isQtWarning>;
