#include "Platform/Linux/LinuxProgramKinship.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace ProgramKinshipTests {
namespace {

namespace {

using Process = ProgramKinship::Process;

const QString chromium = QStringLiteral("/usr/lib/chromium/chromium");
const QString wine64 = QStringLiteral("/usr/lib/wine/wine64");
const QString prefixA = QStringLiteral("/home/u/.wine");
const QString prefixB = QStringLiteral("/home/u/games");

struct KinCase
{
    const char *name;
    Process target;
    Process requestor;
    bool kin;
};

TEST(ProgramKinshipTest, TellsTheTargetsOwnProgramFromEveryoneElse)
{
    const QString xclip = QStringLiteral("/usr/bin/xclip");
    const QString copyq = QStringLiteral("/usr/bin/copyq");
    const KinCase cases[] = {
        {"the target itself", {10, 1, chromium}, {10, 1, chromium}, true},
        {"a child that fetches for the window", {10, 1, QStringLiteral("/opt/docwin")},
         {11, 10, QStringLiteral("/opt/docwin")}, true},
        {"the child's parent", {11, 10, QStringLiteral("/usr/bin/zenity")},
         {10, 1, QStringLiteral("/usr/bin/bash")}, true},
        {"the browser process for a renderer", {20, 12, chromium}, {12, 1, chromium}, true},
        {"a sibling renderer", {20, 12, chromium}, {21, 12, chromium}, true},
        {"a clipboard manager", {20, 12, chromium}, {30, 1, copyq}, false},
        {"a script that is a new process each time", {20, 12, chromium}, {31, 5, xclip}, false},
        {"Wine's desktop process of the same prefix", {40, 1, wine64, true, prefixA},
         {41, 1, wine64, true, prefixA}, true},
        {"both in Wine's default prefix", {40, 1, wine64, true}, {41, 1, wine64, true}, true},
        {"Wine of another prefix, though the same loader", {40, 1, wine64, true, prefixA},
         {41, 1, wine64, true, prefixB}, false},
        {"a prefix named against the default", {40, 1, wine64, true, prefixA},
         {41, 1, wine64, true}, false},
        {"a native program beside a Wine one", {40, 1, wine64, true, prefixA},
         {42, 1, copyq}, false},
        {"an unreadable program file is nobody's", {50, 1, {}}, {51, 1, {}}, false},
        {"no process at all", {0, 0, {}}, {0, 0, {}}, false},
    };
    for (const KinCase &c : cases) {
        EXPECT_EQ(ProgramKinship::kin(c.target, c.requestor), c.kin) << c.name;
    }
}

TEST(ProgramKinshipTest, KnowsWinesLoadersByName)
{
    for (const char *loader : {"/usr/bin/wine", "/usr/lib/wine/wine64", "/usr/lib/wine/wine-preloader",
                               "/usr/lib/wine/wine64-preloader"}) {
        EXPECT_TRUE(ProgramKinship::isWineLoader(QString::fromUtf8(loader))) << loader;
    }
    for (const char *other : {"/usr/bin/wineserver", "/usr/bin/winecfg", "/usr/bin/xclip", ""}) {
        EXPECT_FALSE(ProgramKinship::isWineLoader(QString::fromUtf8(other))) << other;
    }
}

// A folder laid out as /proc lays out the few files the rule reads.
class FakeProc
{
public:
    void add(quint64 pid, quint64 parent, const QString &program, const QByteArray &environ = {})
    {
        const QString dir = m_root.path() + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(dir);
        write(dir + QStringLiteral("/stat"),
              QByteArray::number(pid) + " (a (tricky) name) S " + QByteArray::number(parent)
                  + " 1 1 0 -1\n");
        write(dir + QStringLiteral("/environ"), environ);
        QFile::link(program, dir + QStringLiteral("/exe"));
    }
    QString root() const { return m_root.path(); }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_root;
};

TEST(LinuxProgramKinshipTest, ReadsTheParentTheProgramAndWinesPrefix)
{
    FakeProc proc;
    proc.add(40, 1, wine64, QByteArray("HOME=/home/u\0WINEPREFIX=/home/u/.wine/\0", 39));
    proc.add(41, 1, wine64, QByteArray("WINEPREFIX=/home/u/.wine\0", 25));
    proc.add(42, 1, wine64);
    proc.add(50, 7, QStringLiteral("/usr/bin/xclip"), QByteArray("WINEPREFIX=/x\0", 14));
    LinuxProgramKinship kinship(proc.root());

    EXPECT_EQ(kinship.process(40), (Process {40, 1, wine64, true, prefixA}));
    EXPECT_EQ(kinship.process(50), (Process {50, 7, QStringLiteral("/usr/bin/xclip")}))
        << "a native program's environment says nothing of its kin";
    EXPECT_EQ(kinship.process(99), std::nullopt) << "a process that ended";
    EXPECT_TRUE(kinship.kin(40, 41)) << "one prefix, written with and without its last slash";
    EXPECT_FALSE(kinship.kin(40, 42)) << "a named prefix and the default one";
    EXPECT_FALSE(kinship.kin(40, 99));
}

TEST(LinuxProgramKinshipTest, ReadsThisProcessFromTheSystem)
{
    LinuxProgramKinship kinship;
    const std::optional<Process> self = kinship.process(quint64(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, quint64(getppid()));
    EXPECT_EQ(self->program, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    EXPECT_TRUE(kinship.kin(quint64(getpid()), quint64(getppid())));
}

} // namespace

} // namespace
} // namespace ProgramKinshipTests
