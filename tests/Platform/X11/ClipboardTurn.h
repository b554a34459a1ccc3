#pragma once

#include "TestSupport/TestTime.h"

#include <QDir>
#include <QLockFile>

#include <gtest/gtest.h>

// The display has one CLIPBOARD and the test command runs tests side by side: a clipboard test
// holds it for its whole run.
class ClipboardTurn
{
public:
    ClipboardTurn()
        : m_lock(QDir(QDir::tempPath())
                     .filePath(QStringLiteral("sonorvelle-clipboard-%1.lock")
                                   .arg(qEnvironmentVariable("DISPLAY").remove(u':'))))
    { }
    // Whether the turn came; false without a display.
    bool take()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            ADD_FAILURE() << "needs an X server (the test command starts one)";
            return false;
        }
        return m_lock.tryLock(TestTime::scaledMs(120000));
    }

private:
    QLockFile m_lock;
};
