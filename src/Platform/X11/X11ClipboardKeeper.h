#pragma once

#include "Platform/Pasteboard.h"

#include <QString>

#include <chrono>
#include <optional>

// Starts the clipboard keeper (tools/clipboard-keeper): a small process of this application's own
// that keeps serving content on the CLIPBOARD selection after this process is gone, until another
// program copies, as xclip and xsel do after their caller returns.
//
// The keeper is detached (a session of its own, no child of this process): it outlives the
// application and keeps its environment, so whatever tracks the application's processes by it
// still finds it.
class X11ClipboardKeeper
{
public:
    // The keeper installed beside this application's program.
    static QString installedProgram();

    // Starts `program`, hands it `content` and waits until it owns the clipboard or `limit` has
    // passed. The keeper's process id; absent when it did not take the clipboard in time (it could
    // not be started, read the content whole, or reach the display). Blocks the calling thread.
    static std::optional<qint64> start(const QString &program, const Pasteboard::Snapshot &content,
                                       std::chrono::milliseconds limit);
};
