// sonorvelle-clipboard-keeper: keeps the user's clipboard after Sonorvelle has quit.
//
// Sonorvelle serves the content the user copied from its first dictation on (it saved it to give
// it back). When it quits and no clipboard manager takes that content over, it starts this
// program, installed beside it, with its own process id as the one argument, and hands it the
// content on standard input (ClipboardKeeperMessage), which ends with the end of input. The keeper
// takes CLIPBOARD with it (unless another program copied meanwhile), writes its process id and a
// newline to standard output once it owns the clipboard, and serves the content until another
// program copies; then it ends. Exits 1 when the content is not whole
// or the clipboard cannot be taken, 2 when it is not told whose clipboard it takes.

#include "Platform/X11/ClipboardKeeperMessage.h"
#include "Platform/X11/X11SelectionKeeper.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Says the clipboard is kept, then lets go of standard output: the application that waits for
// the line quits at once and nobody reads any more.
void announce()
{
    const QByteArray line = QByteArray::number(qint64(::getpid())) + '\n';
    // When the application gave up waiting, the clipboard is kept all the same.
    [[maybe_unused]] const ssize_t written =
        ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDOUT_FILENO);
        ::close(nothing);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The application that started it, and whatever reads its errors, are gone soon: writing to
    // them must not end the keeper.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    bool isNumber = false;
    const qint64 from = argc == 2 ? QByteArray(argv[1]).toLongLong(&isNumber) : 0;
    if (!isNumber || from <= 0) {
        std::fprintf(stderr, "usage: sonorvelle-clipboard-keeper PROCESS-ID < content\n");
        return 2;
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        return 1;
    }
    const std::optional<Pasteboard::Item> content = ClipboardKeeperMessage::decode(input.readAll());
    input.close();
    if (!content || content->isEmpty()) {
        return 1;
    }
    X11SelectionKeeper keeper(*content);
    if (!keeper.take(from)) {
        return 1;
    }
    QObject::connect(&keeper, &X11SelectionKeeper::ended, &app, &QCoreApplication::quit);
    announce();
    return app.exec();
}
