#pragma once

#include "FixtureProgram.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <string>

// The focus fixture: a window with a one-line, a multi-line and a password field, in a process of
// its own on the accessibility bus, driven by one JSON command a line (see the fixture program).
class FocusFixture
{
public:
    // `answerTimeoutMs` bounds every wait for the fixture's answers.
    explicit FocusFixture(int answerTimeoutMs)
        : m_answerTimeoutMs(answerTimeoutMs)
    {
        const QString program = FixtureProgram::path(u"sonorvelle_focus_fixture");
        if (program.isEmpty()) {
            m_error = "fixture program sonorvelle_focus_fixture was not built";
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {});
        if (!m_process.waitForStarted(m_answerTimeoutMs)) {
            m_error = "fixture program did not start";
            return;
        }
        const QByteArray ready = readLine();
        if (ready != "ready") {
            m_error = "fixture window: " + ready.toStdString();
        }
    }

    ~FocusFixture()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(m_answerTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    const std::string &error() const { return m_error; }
    qint64 pid() const { return m_process.processId(); }

    // Sends one command; the answer is "ok" or the fixture's complaint.
    QByteArray command(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return readLine();
    }

private:
    QByteArray readLine()
    {
        const bool answered = QTest::qWaitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            m_answerTimeoutMs);
        if (!answered || !m_process.canReadLine()) {
            return "no answer from the fixture window";
        }
        return m_process.readLine().trimmed();
    }

    int m_answerTimeoutMs;
    QProcess m_process;
    std::string m_error;
};
