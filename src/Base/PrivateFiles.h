#pragma once

#include <QIODevice>
#include <QString>

class QFileDevice;

// The application's files hold the user's words (every dictation in the history, window titles,
// custom instructions and vocabulary in the settings, the log, the usage queue, crash reports),
// so each is its owner's alone whatever the process umask: files 0600, folders 0700. Only the
// application's own folders are made private, never a parent created on the way to one
// (~/.local/share, ~/.config, ~/.cache belong to the user's system and other programs).
//
// A link is never followed to change rights: what it points at is not the application's.
// Failures are ignored (a file owned by someone else keeps its rights); the calls never throw.
// Safe to use from any thread.
namespace PrivateFiles {

// Creates the folder owner-only (missing parents as the umask makes them) and takes the group's
// and others' rights off one found looser. True when a folder is there afterwards.
bool makeFolder(const QString &path);

// Opens `file` (a QFile or a QSaveFile, whose temporary file is what gets written) and makes it
// owner-only before anything is written into it: a new file, and one found looser. False when it
// does not open.
bool open(QFileDevice &file, QIODevice::OpenMode mode);

// ::open() for a file created owner-only (O_CREAT is added), tightened when it is found looser;
// -1 on failure. For code that writes through a plain descriptor.
int openDescriptor(const char *path, int flags);

// Takes the group's and others' rights off the file or folder at `path`. Anything else there
// (a link, a device, a pipe) is left as it is.
void tighten(const QString &path);

// `folder` and every file and folder below it, as tighten() does; links are not followed.
void tightenTree(const QString &folder);

} // namespace PrivateFiles
