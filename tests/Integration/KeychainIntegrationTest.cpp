// The keychain against the real secret service of the test session (an unlocked gnome-keyring):
// what one process stores, a new process reads, and a removal is seen there too.

#include "FixtureProgram.h"

#include "Base/Clock.h"
#include "Core/Keychain.h"
#include "Platform/Qt/QtKeychainBackend.h"
#include "TestSupport/QtPrinters.h"

#include <QProcess>
#include <QUuid>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace KeychainIntegrationTests {

namespace {

// The probe gets 30 s to finish; after that it is killed and the test sees a single error line
// instead of key lines.
constexpr int probeTimeoutMs = 30000;

// The lines the probe prints for the keys, or a line starting with "error" naming what failed.
QStringList probe(const QStringList &keys)
{
    // An empty path means the fixture was not built; the lone error line then makes the comparison
    // fail with a readable message.
    const QString program = FixtureProgram::path(u"sonorvelle_keychain_probe");
    if (program.isEmpty()) {
        return {
            QStringLiteral("error: the fixture program sonorvelle_keychain_probe was not built")};
    }
    QProcess process;
    process.start(program, keys);
    // Killing and waiting leaves no probe running once the QProcess goes out of scope.
    if (!process.waitForFinished(probeTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {QStringLiteral("error: the probe did not finish")};
    }
    // Removing empty strings drops the piece after the last newline, so two keys give exactly two
    // lines.
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    lines.removeAll(QString());
    // A nonzero exit keeps whatever was printed but puts an error line first, so the failed
    // comparison shows both.
    if (process.exitCode() != 0) {
        lines.prepend(QStringLiteral("error: the probe exited with %1").arg(process.exitCode()));
    }
    return lines;
}

QString present(const QString &value)
{
    // Hex of the UTF-8 bytes, so "ø" and "✓" compare byte for byte; an empty value gives "present
    // " with nothing after it.
    return QStringLiteral("present ") + QString::fromLatin1(value.toUtf8().toHex());
}

} // namespace

TEST(KeychainIntegration, WhatOneProcessStoresANewProcessReads)
{
    QtKeychainBackend backend;
    ASSERT_TRUE(backend.isAvailable())
        << "keyring: no secret service on the session bus (scripts/test starts gnome-keyring)";
    Keychain keychain(&backend, Clock::system(), std::chrono::seconds(10));

    // A fresh suffix keeps these keys apart from entries that earlier runs left in the shared
    // keyring.
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString tokenKey = QStringLiteral("integration-token-") + suffix;
    const QString emptyKey = QStringLiteral("integration-empty-") + suffix;
    const QString token = QStringLiteral("tøken ✓ ") + suffix;

    QCoro::waitFor(keychain.load({tokenKey, emptyKey}));
    ASSERT_FALSE(keychain.isMemoryOnly()) << "keyring: the keychain fell back to memory";
    EXPECT_EQ(keychain.get(tokenKey), std::nullopt);

    // Two writes to one key: the probe must read only the last.
    keychain.set(QStringLiteral("first"), tokenKey);
    keychain.set(token, tokenKey);
    keychain.set(QString(), emptyKey);
    // The writes run as jobs; waiting for them keeps the probe from reading before they are
    // stored.
    QCoro::waitFor(keychain.waitForPendingJobs());

    EXPECT_EQ(probe({tokenKey, emptyKey}),
              (QStringList {present(token), QStringLiteral("present ")}));

    keychain.remove(tokenKey);
    // Setting no value is expected to delete the entry, as the second probe's "absent" shows.
    keychain.set(std::nullopt, emptyKey);
    keychain.remove(QStringLiteral("integration-never-") + suffix);
    QCoro::waitFor(keychain.waitForPendingJobs());

    EXPECT_EQ(probe({tokenKey, emptyKey}),
              (QStringList {QStringLiteral("absent"), QStringLiteral("absent")}));
}

} // namespace KeychainIntegrationTests
