#pragma once

// The clipboard keeper as another program sees it: the process that owns CLIPBOARD, whether a
// process ends within a bound, and what each type of the clipboard hands over. For the tests of
// the keeper and of the quit that starts it.

#include "Platform/Pasteboard.h"
#include "Platform/X11/X11ClientApplications.h"
#include "TestSupport/X11SelectionClient.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace KeptClipboard {

// The process that owns CLIPBOARD now; 0 for none, or an owner the server knows no process for.
inline qint64 ownerProcess()
{
    X11SelectionClient client;
    xcb_connection_t *x = client.connection();
    std::unique_ptr<xcb_get_selection_owner_reply_t, X11SelectionClient::FreeDeleter> owner(
        xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, client.atom("CLIPBOARD")),
                                      nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return 0;
    }
    const quint64 application = X11ClientApplications(x).ofWindow(owner->owner);
    return (application & X11ClientApplications::processTag) != 0
        ? qint64(application & ~X11ClientApplications::processTag)
        : 0;
}

// Whether the process ends within `timeoutMs` (it need not be a child of this one).
inline bool ends(qint64 pid, int timeoutMs)
{
    // Through the system call: Debian 12's <sys/pidfd.h> declares it without C linkage.
    const int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0) {
        return errno == ESRCH;
    }
    pollfd descriptor {fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&descriptor, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    close(fd);
    return ready > 0;
}

// What the user copied from a rich program: text in the types a browser offers it under, HTML
// and a photo-like PNG too large for one property (it goes by INCR), and one type in 32-bit units.
inline Pasteboard::Item richContent()
{
    QImage photo(700, 500, QImage::Format_RGB32);
    QRandomGenerator noise(7);
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            line[x] = noise.generate() | 0xff000000u;
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    const QByteArray text = QStringLiteral("the user's own words — 日本語 🎤\n").toUtf8();
    QByteArray units(12, '\0');
    for (int i = 0; i < units.size(); ++i) {
        units[i] = char(0x41 + i);
    }
    return {
        {Pasteboard::plainTextType, text, {}, 8},
        {QStringLiteral("UTF8_STRING"), text, {}, 8},
        {QStringLiteral("TEXT"), text, QStringLiteral("UTF8_STRING"), 8},
        {QStringLiteral("text/html"),
         QByteArrayLiteral("<meta charset=\"utf-8\"><b>the user's</b> own words"), {}, 8},
        {QStringLiteral("image/png"), png, {}, 8},
        {QStringLiteral("application/x-sonorvelle-units"), units, {}, 32},
    };
}

// Checks that another client gets every entry of `item` as it is: the bytes, the type they are
// labelled with and their unit size, and that the list of types names each.
inline void expectServed(const Pasteboard::Item &item)
{
    X11SelectionClient client;
    ASSERT_TRUE(client.connected());
    const std::vector<std::string> targets = client.targets();
    for (const Pasteboard::Entry &entry : item) {
        SCOPED_TRACE(entry.type.toStdString());
        const std::string type = entry.type.toStdString();
        EXPECT_NE(std::find(targets.cbegin(), targets.cend(), type), targets.cend())
            << "not among the types listed";
        const std::optional<X11SelectionClient::Value> value =
            client.fetchValue(type, 0, std::chrono::seconds(20));
        ASSERT_TRUE(value.has_value()) << "refused";
        EXPECT_EQ(value->data.size(), size_t(entry.data.size()));
        EXPECT_TRUE(value->data == entry.data.toStdString()) << "the bytes differ";
        EXPECT_EQ(client.atomName(value->type),
                  (entry.dataType.isEmpty() ? entry.type : entry.dataType).toStdString());
        EXPECT_EQ(value->format, entry.unitBits);
    }
}

} // namespace KeptClipboard
