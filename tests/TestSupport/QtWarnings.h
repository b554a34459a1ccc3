#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every warning, critical and fatal message Qt prints while it lives, for a test that
// fails on any: Qt reports a misuse (a window asked to take the focus it refuses, a property
// missing) only by printing it. Every message goes on to the handler that was installed before.
// One at a time.
class QtWarnings
{
public:
    QtWarnings()
    {
        s_messages = {};
        s_previous = qInstallMessageHandler(&QtWarnings::handle);
    }
    ~QtWarnings() { qInstallMessageHandler(s_previous); }
    QtWarnings(const QtWarnings &) = delete;
    QtWarnings &operator=(const QtWarnings &) = delete;

    const QStringList &messages() const { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            s_messages.append(message);
        }
        if (s_previous) {
            s_previous(type, context, message);
        }
    }

    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};
