#include "Platform/X11/TerminalWindowClass.h"

#include <gtest/gtest.h>

namespace TerminalWindowClassTests {
namespace {

TEST(TerminalWindowClass, KnowsTerminalsAndTheirPasteKeyByInstanceOrClassIgnoringCase)
{
    using Kind = TerminalWindowClass::Kind;
    struct Case
    {
        const char *instance;
        const char *className;
        Kind kind;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", Kind::pastesClipboard},
        {"konsole", "konsole", Kind::pastesClipboard},
        {"xfce4-terminal", "Xfce4-terminal", Kind::pastesClipboard},
        {"Alacritty", "Alacritty", Kind::pastesClipboard},
        {"kitty", "kitty", Kind::pastesClipboard},
        {"st-256color", "st-256color", Kind::pastesClipboard},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", Kind::pastesClipboard},
        {"tilix", "Tilix", Kind::pastesClipboard},
        {"ghostty", "com.mitchellh.ghostty", Kind::pastesClipboard},
        {"roxterm", "Roxterm", Kind::pastesClipboard},
        {"termite", "Termite", Kind::pastesClipboard},
        {"dev.warp.Warp", "dev.warp.Warp", Kind::pastesClipboard},
        {"rio", "Rio", Kind::pastesClipboard},
        {"Zutty", "Zutty", Kind::pastesClipboard},
        {"footclient", "foot", Kind::pastesClipboard},
        {"terminator", "Terminator", Kind::pastesClipboard},
        {"guake", "Guake", Kind::pastesClipboard},
        {"cool-retro-term", "cool-retro-term", Kind::pastesClipboard},
        // Not listed, but the name says terminal: one line and Control+Shift+V.
        {"pterm", "Pterm", Kind::pastesClipboard},
        {"my-new-terminal", "My-new-terminal", Kind::pastesClipboard},
        {"xyzterm", "XyzTerm", Kind::pastesClipboard},
        {"qterminal", "QTerminal", Kind::pastesClipboard},
        {"terminal-app", "Terminal-app", Kind::pastesClipboard},
        // A word starting with "term" names one too. Termit is a VTE terminal, where Control+V
        // reaches readline as quoted-insert; Terminix is Tilix's former class.
        {"termit", "Termit", Kind::pastesClipboard},
        {"terminix", "Terminix", Kind::pastesClipboard},
        {"termius-app", "Termius", Kind::pastesClipboard},
        // Letters inside a word name nothing: Mattermost's line breaks stay.
        {"mattermost", "Mattermost", Kind::none},
        {"mattermost-desktop", "Mattermost", Kind::none},
        {"app", "SomeTERMapp", Kind::none},
        {"determination", "Determination", Kind::none},
        {"firefox", "firefox", Kind::none},
        {"gedit", "Gedit", Kind::none},
        {"", "", Kind::none},
        // xterm and rxvt have no key that pastes the clipboard: Control+V reaches the shell.
        {"xterm", "XTerm", Kind::noPasteKey},
        {"uxterm", "UXTerm", Kind::noPasteKey},
        {"urxvt", "URxvt", Kind::noPasteKey},
        {"rxvt", "Rxvt", Kind::noPasteKey},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TerminalWindowClass::kind(QString::fromLatin1(c.instance),
                                            QString::fromLatin1(c.className)),
                  c.kind)
            << c.instance << " / " << c.className;
    }
}

} // namespace
} // namespace TerminalWindowClassTests
