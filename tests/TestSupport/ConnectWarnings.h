#pragma once

#include "TestSupport/QtMessageRecorder.h"

// A connection warning ("QObject::connect: No such signal …"): a connection made by name that
// fails at run time leaves nothing else behind.
inline bool isConnectWarning(QtMsgType, const QString &message)
{
    return message.startsWith(QLatin1String("QObject::connect"))
        || message.startsWith(QLatin1String("QObject::disconnect"));
}

// Records the connection warnings Qt prints while it lives.
using ConnectWarnings = QtMessageRecorder<&isConnectWarning>;
