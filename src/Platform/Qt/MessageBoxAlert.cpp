#include "Platform/Qt/MessageBoxAlert.h"

#include "Platform/Qt/AlertLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <QCoro/QCoroSignal>

namespace {

// The alert comes up while the user may still be typing into another application's field: it
// shows without taking the keyboard, so the next keystrokes (an Enter or a Space above all) go
// on into that field instead of answering the alert. The first click on the alert is the user
// turning to it, and only then does it take the focus.
class FocusOnClick : public QObject
{
public:
    explicit FocusOnClick(QWindow &window)
        : QObject(&window)
        , m_window(window)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::MouseButtonPress
            && m_window.flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
            // Changed on the native window alone: the widget's own flags would hide and map the
            // window again, which a window manager may place elsewhere.
            m_window.setFlag(Qt::WindowDoesNotAcceptFocus, false);
            m_window.requestActivate();
        }
        return false;
    }

private:
    QWindow &m_window;
};

// Opens `box` in front of every application: it has no parent window to be modal to. A window of
// this application with the keyboard (the settings, say) is the one the alert blocks, and Qt hands
// the alert every activation that window gets: the alert then takes the keyboard at once, as any
// modal dialog does. Over another application it comes up without the keyboard (both hints, as
// the overlays need them under openbox).
void showInFront(QMessageBox &box)
{
    const bool overOwnWindow = QGuiApplication::focusWindow() != nullptr;
    Qt::WindowFlags flags = box.windowFlags() | Qt::WindowStaysOnTopHint;
    if (!overOwnWindow) {
        flags |= Qt::WindowDoesNotAcceptFocus;
        box.setAttribute(Qt::WA_ShowWithoutActivating);
    }
    box.setWindowFlags(flags);
    box.winId();
    if (QWindow *window = box.windowHandle(); window && !overOwnWindow) {
        window->setProperty("_q_showWithoutActivating", true);
        window->installEventFilter(new FocusOnClick(*window));
    }
    box.open();
    box.raise();
    if (overOwnWindow) {
        box.activateWindow();
    }
}

} // namespace

QCoro::Task<int> MessageBoxAlert::run(Content content)
{
    QPointer<QMessageBox> box = new QMessageBox();
    box->setWindowTitle(QApplication::applicationDisplayName());
    box->setTextFormat(Qt::PlainText);
    box->setText(content.messageText);
    box->setInformativeText(content.informativeText);
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < content.buttons.size(); ++i) {
        QPushButton *button = box->addButton(
            content.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) {
            box->setDefaultButton(button);
        }
        buttons.append(button);
    }
    AlertLook::apply(*box);
    showInFront(*box);

    co_await qCoro(box.data(), &QMessageBox::finished);
    if (!box) {
        co_return -1;
    }
    const int chosen = int(buttons.indexOf(box->clickedButton()));
    box->deleteLater();
    co_return chosen;
}
