// The debug log is read by the people who run and test the application on Linux: its lines are
// English and name what runs here. This reads the application's sources and checks the text of
// every call that writes to the log (directly, or as a timeline mark or a cleanup verdict that the
// log prints) for Japanese labels and Mac key symbols.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

namespace LogTextTests {
namespace {

namespace {

QString sourceFolder()
{
    // This file is tests/Core/LogTextTest.cpp of the source tree; the compiler names it from the
    // build folder, the parent of the test program's.
    QFileInfo self(QStringLiteral(__FILE__));
    if (self.isRelative()) {
        self = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../")
                         + QStringLiteral(__FILE__));
    }
    return QDir::cleanPath(self.absoluteDir().filePath(QStringLiteral("../../src")));
}

bool foreign(char32_t c)
{
    return (c >= 0x3000 && c <= 0x9FFF) // CJK punctuation, kana, ideographs
        || (c >= 0xFF00 && c <= 0xFFEF) // full-width forms
        || c == U'⌘' || c == U'⌥' || c == U'⌃' || c == U'⇧';
}

} // namespace

TEST(LogText, LogCallsWriteNoJapaneseLabelsOrMacKeys)
{
    const QStringList calls = {QStringLiteral("DebugLog::log("),
                               QStringLiteral("mark("),
                               QStringLiteral("reportStage("),
                               QStringLiteral("flush("),
                               QStringLiteral("CleanupVerdict::reject("),
                               QStringLiteral("CleanupVerdict::warn(")};
    QStringList offending;
    int files = 0;
    QDirIterator it(sourceFolder(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        ++files;
        for (const QString &call : calls) {
            for (qsizetype at = text.indexOf(call); at >= 0; at = text.indexOf(call, at + 1)) {
                const qsizetype end = text.indexOf(QLatin1Char(';'), at);
                const QString statement = text.mid(at, end < 0 ? -1 : end - at);
                for (const char32_t c : statement.toUcs4()) {
                    if (foreign(c)) {
                        const qsizetype line = text.left(at).count(QLatin1Char('\n')) + 1;
                        offending << QFileInfo(path).fileName() + QLatin1Char(':')
                                + QString::number(line) + QStringLiteral(": ")
                                + statement.left(120);
                        break;
                    }
                }
            }
        }
    }
    EXPECT_GT(files, 100) << "the sources were not found under " << sourceFolder().toStdString();
    EXPECT_TRUE(offending.isEmpty()) << offending.join(u'\n').toStdString();
}

} // namespace
} // namespace LogTextTests
