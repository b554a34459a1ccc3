// Prints what the clipboard holds, as an application that never saw it before reads it, and
// exits. A program of its own, apart from the paste target fixture: a process running the
// target's program file is of the target's program, and would be answered the target's words.
//
// Usage: sonorvelle_clipboard_dump
//   prints "formats F1 F2 ...", "text BASE64", "html BASE64", "hint BASE64" (the data of
//   "x-kde-passwordManagerHint") and "image WIDTHxHEIGHT #RRGGBB" (the size and the colour of the
//   middle pixel) or "image none".

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime) {
        say("formats");
        return 0;
    }
    say("formats " + mime->formats().join(u' ').toUtf8());
    say("text " + mime->text().toUtf8().toBase64());
    say("html " + mime->html().toUtf8().toBase64());
    say("hint " + mime->data(QStringLiteral("x-kde-passwordManagerHint")).toBase64());
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) {
        say("image none");
    } else {
        say("image " + QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height())
            + ' ' + image.pixelColor(image.width() / 2, image.height() / 2).name().toUtf8());
    }
    return 0;
}
