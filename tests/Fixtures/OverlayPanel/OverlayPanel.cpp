// Shows a panel that ignores the mouse the way the voice bar does (prepared, shown and clipped to
// a rounded shape through X11OverlayWindowing) on the display of its environment. Prints "shown"
// once the panel is on screen and the X server has answered every request made for it, then
// exits with status 0. A broken X connection ends it through Qt with another status.

#include "Platform/X11/X11OverlayWindowing.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int exposeTimeoutMs = 10000;

class Panel : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        std::fprintf(stderr, "overlay panel: not on an X11 display\n");
        return 2;
    }
    X11OverlayWindowing windowing;
    Panel panel;
    windowing.prepare(panel, true);
    panel.setGeometry(20, 20, 240, 60);
    windowing.beforeShow(panel);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel, exposeTimeoutMs)) {
        std::fprintf(stderr, "overlay panel: never exposed\n");
        return 3;
    }
    // Cut to a tab and a chip below it, as an opaque notch window is.
    windowing.clipToRegion(panel, QRegion(20, 0, 200, 27) + QRegion(0, 35, 240, 25));
    // A round trip: every request before it has reached the server and been answered.
    xcb_connection_t *x = x11->connection();
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "overlay panel: the X connection broke\n");
        return 4;
    }
    std::printf("shown\n");
    std::fflush(stdout);
    return 0;
}
