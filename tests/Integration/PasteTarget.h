#pragma once

#include "FixtureProgram.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <unistd.h>

// The paste target fixture: a window whose text field has the focus, in a process of its own (of
// another program than this one), reporting every change of the field on its standard output.
// The caching client fixture reports the same way and is driven through this class too.
class PasteTarget
{
public:
    // `answerTimeoutMs` bounds every wait for the fixture's answers.
    explicit PasteTarget(int answerTimeoutMs = 10000)
        : m_answerTimeoutMs(answerTimeoutMs)
    { }

    ~PasteTarget()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(3000)) {
                // The shell and the fixture it started, which is no child of this process.
                ::kill(-pid_t(m_process.processId()), SIGKILL);
                m_process.waitForFinished();
            }
        }
    }

    bool start(const QStringList &arguments = {}, QStringView fixture = u"sonorvelle_paste_target")
    {
        const QString program = FixtureProgram::path(fixture);
        if (program.isEmpty()) {
            return false;
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine()) {
                m_lines.append(m_process.readLine().trimmed());
            }
        });
        // Through a shell that runs something after it, so that it is this process's grandchild:
        // a parent is of its child's program, and this process, which owns the clipboard and
        // reads it as other programs do, must be another program than the target, as the
        // application is.
        // A process group of their own, to be ended together.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start(QStringLiteral("sh"), QStringList {QStringLiteral("-c"),
                                                           QStringLiteral("\"$0\" \"$@\"; exit $?"),
                                                           program}
                                                  + arguments);
        return QTest::qWaitFor([this] { return m_lines.contains("ready"); }, m_answerTimeoutMs);
    }

    // The field's latest text.
    QString text() const
    {
        for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
            if (m_lines.at(i).startsWith("text ")) {
                return QString::fromUtf8(QByteArray::fromBase64(m_lines.at(i).mid(5)));
            }
        }
        return {};
    }

    bool waitForText(const QString &expected, int timeoutMs = -1)
    {
        return QTest::qWaitFor([&] { return text() == expected; },
                               timeoutMs < 0 ? m_answerTimeoutMs : timeoutMs);
    }

    QList<QByteArray> shortcuts() const { return said("key "); }

    // The rest of every line that began with `prefix`, in order.
    QList<QByteArray> said(const QByteArray &prefix) const
    {
        QList<QByteArray> result;
        for (const QByteArray &line : m_lines) {
            if (line.startsWith(prefix)) {
                result.append(line.mid(prefix.size()));
            }
        }
        return result;
    }

    bool clear()
    {
        m_lines.clear();
        m_process.write("clear\n");
        return QTest::qWaitFor([this] { return m_lines.contains("cleared"); }, m_answerTimeoutMs);
    }

    // Sends a command ("freeze 2000"); its answer is not awaited.
    void send(const QByteArray &command) { m_process.write(command + '\n'); }

    bool hasSaid(const QByteArray &line) const { return m_lines.contains(line); }

private:
    int m_answerTimeoutMs;
    QProcess m_process;
    QList<QByteArray> m_lines;
};
