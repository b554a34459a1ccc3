#include "Platform/X11/TerminalWindowClass.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace TerminalWindowClass {

namespace {

// Terminals whose default paste shortcut is Control+Shift+V.
const QStringList &clipboardTerminals()
{
    static const QStringList names {
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("ptyxis"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("yakuake"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("sakura"),
        QStringLiteral("terminology"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("contour"),
        QStringLiteral("foot"),
        QStringLiteral("blackbox"),
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("hyper"),
        QStringLiteral("tabby"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("ghostty"),
        QStringLiteral("roxterm"),
        QStringLiteral("termite"),
        QStringLiteral("dev.warp.warp"),
        QStringLiteral("warp"),
        QStringLiteral("warp-terminal"),
        QStringLiteral("rio"),
        QStringLiteral("zutty"),
        QStringLiteral("stterm"),
        QStringLiteral("footclient"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("terminus"),
        QStringLiteral("extraterm"),
    };
    return names;
}

// Terminals that paste only the primary selection (Shift+Insert, the middle button) and have no
// key for the clipboard by default.
const QStringList &terminalsWithoutPasteKey()
{
    static const QStringList names {
        QStringLiteral("xterm"), QStringLiteral("uxterm"),       QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),  QStringLiteral("rxvt-unicode"), QStringLiteral("eterm"),
        QStringLiteral("aterm"), QStringLiteral("mlterm"),       QStringLiteral("kterm"),
    };
    return names;
}

bool named(const QStringList &names, const QString &instanceName, const QString &className)
{
    return names.contains(className, Qt::CaseInsensitive)
        || names.contains(instanceName, Qt::CaseInsensitive);
}

// A window that calls itself a terminal and is in neither list: most paste with Control+Shift+V,
// and a line break must not reach its shell whatever it is. Names are read as words (split at
// anything but letters): a word that ends in "term" or "terminal" names one ("xyzterm",
// "cool-retro-term", "qterminal"), and so does one that starts with "term" ("termit", "Terminix",
// "Termius"), while letters inside a word do not ("Mattermost").
bool namesATerminal(const QString &name)
{
    static const QRegularExpression words(QStringLiteral("[^[:alpha:]]+"));
    const QStringList parts = name.split(words, Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString &word) {
        return word.startsWith(QLatin1StringView("term"), Qt::CaseInsensitive)
            || word.endsWith(QLatin1StringView("term"), Qt::CaseInsensitive)
            || word.endsWith(QLatin1StringView("terminal"), Qt::CaseInsensitive);
    });
}

} // namespace

Kind kind(const QString &instanceName, const QString &className)
{
    if (named(terminalsWithoutPasteKey(), instanceName, className)) {
        return Kind::noPasteKey;
    }
    if (named(clipboardTerminals(), instanceName, className)
        || namesATerminal(instanceName) || namesATerminal(className)) {
        return Kind::pastesClipboard;
    }
    return Kind::none;
}

} // namespace TerminalWindowClass
