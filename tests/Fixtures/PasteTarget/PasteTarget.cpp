// A window with one multi-line text field, the target of the insertion tests.
//
// Usage: sonorvelle_paste_target [--class NAME] [--terminal] [--accessible] [--never-active]
//                                [--late-paste MS] [--slow-paste MS]
//   --class NAME   the window's WM_CLASS instance and class name (a terminal's, for example)
//   --terminal     behave like a terminal emulator: Control+Shift+V pastes, Control+V is a
//                  character for the shell and inserts nothing
//   --accessible   expose the window on the accessibility bus, whatever the desktop asks
//   --never-active its window never has the ACTIVE state on the accessibility bus, as Chromium's
//                  on X11, though it is the window manager's active window and its field has
//                  the FOCUSED state
//   --late-paste MS  paste as Chromium does under load: fetch the text at the paste shortcut,
//                  insert it MS milliseconds later, and insert nothing when the clipboard changed
//                  in between; "never" takes no paste (fetches nothing, inserts nothing)
//   --slow-paste MS  handle the paste shortcut MS milliseconds late, as a program whose event
//                  loop is busy: the clipboard is read (and its text inserted) only then
//
// Once the field has the keyboard focus it prints "ready". Then it prints one line per change:
//   text BASE64      the field's whole text, UTF-8, in base64
//   key SHORTCUT     a key pressed with Control, e.g. "key ctrl+shift+V"
// It reads commands on stdin, one per line: "clear" empties the field and answers "cleared";
// "freeze MS" says "freezing", stops answering anything (its window's events, the accessibility
// bus) for MS milliseconds, as an application whose processes stall, and answers "thawed" after.
// End of input quits.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Field : public QPlainTextEdit
{
public:
    // `lateMs`: how long a paste stalls; absent: it does not; below 0: for ever.
    Field(bool terminal, std::optional<int> lateMs, std::optional<int> slowMs)
        : m_terminal(terminal)
        , m_lateMs(lateMs)
        , m_slowMs(slowMs)
    {
        connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
                [this] { m_clipboardChanged = true; });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        const bool modifierKey = key == Qt::Key_Control || key == Qt::Key_Shift
            || key == Qt::Key_Alt || key == Qt::Key_Meta || key == Qt::Key_AltGr;
        if ((event->modifiers() & Qt::ControlModifier) && !modifierKey) {
            QByteArray shortcut = "key ctrl+";
            if (event->modifiers() & Qt::ShiftModifier) {
                shortcut += "shift+";
            }
            if (event->modifiers() & Qt::AltModifier) {
                shortcut += "alt+";
            }
            shortcut += QKeySequence(event->key()).toString().toUtf8();
            say(shortcut);
            if (m_terminal && event->key() == Qt::Key_V) {
                if (event->modifiers() & Qt::ShiftModifier) {
                    paste();
                }
                return;
            }
            if (m_lateMs && event->matches(QKeySequence::Paste)) {
                pasteLate();
                return;
            }
            if (m_slowMs && event->matches(QKeySequence::Paste)) {
                QTimer::singleShot(*m_slowMs, this, [this] { paste(); });
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    void pasteLate()
    {
        if (*m_lateMs < 0) {
            // Takes no paste at all: nothing is fetched.
            return;
        }
        const QString text = QApplication::clipboard()->text();
        m_clipboardChanged = false;
        QTimer::singleShot(*m_lateMs, this, [this, text] {
            if (!m_clipboardChanged) {
                insertPlainText(text);
            }
        });
    }

    bool m_terminal;
    std::optional<int> m_lateMs;
    std::optional<int> m_slowMs;
    bool m_clipboardChanged = false;
};

// The window's accessible, without the ACTIVE state.
class NeverActiveWindow : public QAccessibleWidget
{
public:
    explicit NeverActiveWindow(QWidget *window)
        : QAccessibleWidget(window, QAccessible::Window)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.active = false;
        return state;
    }
};

QAccessibleInterface *neverActiveWindows(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow()) {
        return new NeverActiveWindow(static_cast<QWidget *>(object));
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QByteArray className;
    bool terminal = false;
    bool neverActive = false;
    std::optional<int> lateMs;
    std::optional<int> slowMs;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--class" && i + 1 < argc) {
            className = argv[++i];
        } else if (arg == "--terminal") {
            terminal = true;
        } else if (arg == "--accessible") {
            // Read by Qt's accessibility bridge when the application starts.
            qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        } else if (arg == "--never-active") {
            neverActive = true;
        } else if (arg == "--late-paste" && i + 1 < argc) {
            const QByteArray value = argv[++i];
            lateMs = value == "never" ? -1 : value.toInt();
        } else if (arg == "--slow-paste" && i + 1 < argc) {
            slowMs = QByteArray(argv[++i]).toInt();
        } else {
            std::fprintf(stderr, "sonorvelle_paste_target: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!className.isEmpty()) {
        // Read by Qt's xcb platform for the instance part of WM_CLASS.
        qputenv("RESOURCE_NAME", className);
    }
    QApplication app(argc, argv);
    if (neverActive) {
        // After the application's own widget factory, which it installs as it starts: the last
        // installed is asked first.
        QAccessible::installFactory(neverActiveWindows);
    }
    if (!className.isEmpty()) {
        QApplication::setApplicationName(QString::fromLatin1(className));
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Sonorvelle paste target"));
    auto *field = new Field(terminal, lateMs, slowMs);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.resize(480, 320);
    QObject::connect(field, &QPlainTextEdit::textChanged, field,
                     [field] { say("text " + field->toPlainText().toUtf8().toBase64()); });
    window.show();
    window.activateWindow();
    field->setFocus();

    QTimer readyCheck;
    int ticksWithoutFocus = 0;
    QObject::connect(&readyCheck, &QTimer::timeout, &readyCheck, [&] {
        if (window.isActiveWindow() && field->hasFocus()) {
            readyCheck.stop();
            say("ready");
            return;
        }
        // The request made before the window was mapped can be lost (the window manager keeps
        // the focus where the last test's windows left it); ask again, as a user clicks it.
        if (++ticksWithoutFocus % 25 == 0) {
            window.activateWindow();
            field->setFocus();
        }
    });
    readyCheck.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "clear") {
                field->clear();
                // Another window (an alert of the application under test) may have taken focus.
                field->window()->activateWindow();
                field->setFocus();
                say("cleared");
            } else if (command.startsWith("freeze ")) {
                say("freezing");
                QThread::msleep(command.mid(7).toULong());
                say("thawed");
            }
        }
    });
    return app.exec();
}
