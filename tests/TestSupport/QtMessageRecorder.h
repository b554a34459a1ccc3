#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the messages Qt prints while it lives that `keeps` picks, for a test that fails on any:
// Qt reports some faults only by printing them. Every message goes on to the handler that was
// installed before. One at a time.
template<bool (*keeps)(QtMsgType, const QString &)>
class QtMessageRecorder
{
public:
    QtMessageRecorder()
    {
        s_messages = {};
        s_previous = qInstallMessageHandler(&QtMessageRecorder::handle);
    }
    ~QtMessageRecorder() { qInstallMessageHandler(s_previous); }
    QtMessageRecorder(const QtMessageRecorder &) = delete;
    QtMessageRecorder &operator=(const QtMessageRecorder &) = delete;

    const QStringList &messages() const { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (keeps(type, message)) {
            s_messages.append(message);
        }
        if (s_previous) {
            s_previous(type, context, message);
        }
    }

    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};
