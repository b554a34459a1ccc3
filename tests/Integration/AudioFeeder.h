#pragma once

#include "FixtureProgram.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <initializer_list>

// The audio feeder fixture playing one recording into the session's virtual microphone; it says
// where the speech starts and ends ("speech-start", "speech-end").
class AudioFeeder
{
public:
    static constexpr int answerTimeoutMs = 15000;

    ~AudioFeeder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    void start(const QString &recording)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine()) {
                m_lines.append(m_process.readLine().trimmed());
            }
        });
        m_process.start(FixtureProgram::path(u"sonorvelle_audio_feeder"),
                        {QStringLiteral("--input"), recording, QStringLiteral("--lead"),
                         QStringLiteral("300"), QStringLiteral("--duration"), QStringLiteral("0")});
    }

    bool waitFor(const QByteArray &line)
    {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, answerTimeoutMs);
    }

    // Silence keeps flowing until the feeder stops, so the capture never stalls on a quiet pipe.
    void stop()
    {
        m_process.terminate();
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

// What a test that dictates through the real application still lacks of the session scripts/test
// starts (its X11 display, the recording, the fixture programs, the virtual microphone), in words;
// empty when nothing is missing.
inline QString dictationSessionGap(const QString &recording,
                                   std::initializer_list<QStringView> programs)
{
    QStringList gaps;
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        gaps << QStringLiteral("X11 display: run the test through scripts/test");
    }
    if (!QFile::exists(recording)) {
        gaps << QStringLiteral("speech recording %1 (package pocketsphinx-testdata) is missing")
                    .arg(recording);
    }
    for (const QStringView name : programs) {
        if (FixtureProgram::path(name).isEmpty()) {
            gaps << QStringLiteral("fixture program %1 was not built").arg(name);
        }
    }
    if (qEnvironmentVariableIsEmpty("SONORVELLE_TEST_VIRTMIC_FIFO")) {
        gaps << QStringLiteral("virtual microphone: run the test through scripts/test");
    }
    return gaps.join(QStringLiteral("; "));
}
