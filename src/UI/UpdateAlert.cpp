#include "UI/UpdateAlert.h"

#include "Base/AppInfo.h"
#include "Platform/Qt/AlertLook.h"
#include "Support/L10n.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString text(const char *key)
{
    return L10n::shared().string(QString::fromLatin1(key));
}

QString filled(const char *key, const QString &value)
{
    return text(key).replace(QStringLiteral("%@"), value);
}

// The window is named by the menu entry that opens it, without the entry's ellipsis: that says
// the entry asks for more before it acts, which is no part of a window's name.
QString windowTitle()
{
    QString title = text("menu.check_updates");
    if (title.endsWith(QChar(0x2026))) {
        title.chop(1);
    }
    return title.trimmed();
}

} // namespace

UpdateAlert::UpdateAlert() = default;

QMessageBox *UpdateAlert::box() const
{
    return m_box.data();
}

UpdateAlert::~UpdateAlert()
{
    delete m_box.data();
}

QMessageBox &UpdateAlert::prepare(const QString &title, const QString &message,
                                  const QString &address)
{
    // The previous result's buttons and texts go with its box.
    delete m_box.data();
    m_box = new QMessageBox();
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setWindowTitle(windowTitle());
    // The alert's look makes the sentences wrap between words (AlertLook::apply); the address is
    // a line of its own, to be copied character for character.
    m_box->setText(title);
    m_box->setInformativeText(address.isEmpty() ? message : message + u'\n' + address);
    // The message may hold what the feed sent (a version). The box's own text format reaches only
    // its main label (Qt 6.4), so every label is made plain text here: markup shows as the
    // characters it is made of, and nothing in it is a link.
    for (QLabel *label : m_box->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return *m_box;
}

void UpdateAlert::present(QMessageBox &box, bool takeFocus)
{
    if (box.buttons().isEmpty()) {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(text("common.ok"));
    }
    AlertLook::apply(box);
    // A window of this application with the keyboard (the settings, say) is the one the box
    // blocks: the keys typed there would go nowhere, so the box takes them, as any modal dialog
    // does.
    takeFocus = takeFocus || QGuiApplication::focusWindow() != nullptr;
    if (!takeFocus) {
        // Opened by the schedule, not by the user: it must not take the keys from what they type
        // into another application.
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        box.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
    box.open();
    box.raise();
    if (takeFocus) {
        box.activateWindow();
    }
}

void UpdateAlert::showUpToDate()
{
    QMessageBox &box =
        prepare(text("update.upToDate"), filled("update.upToDateDetail", AppInfo::shortVersion()));
    present(box, true);
}

void UpdateAlert::showUpdateAvailable(const QString &version, const QUrl &page, bool askedByUser,
                                      std::function<void()> openPage)
{
    QMessageBox &box = prepare(text("update.available"), filled("update.availableDetail", version),
                               page.toString());
    // The page opens on this click only, never by itself.
    QPushButton *open = box.addButton(text("common.open"), QMessageBox::AcceptRole);
    box.addButton(text("common.later"), QMessageBox::RejectRole);
    box.setDefaultButton(open);
    QObject::connect(open, &QPushButton::clicked, &box, [openPage = std::move(openPage)] {
        if (openPage) {
            openPage();
        }
    });
    present(box, askedByUser);
}

void UpdateAlert::showCheckFailed()
{
    QMessageBox &box = prepare(text("update.failed"), text("update.failedDetail"));
    present(box, true);
}
