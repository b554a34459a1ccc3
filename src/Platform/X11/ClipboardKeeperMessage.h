#pragma once

#include "Platform/Pasteboard.h"

#include <QByteArray>

#include <optional>

// What the application hands its clipboard keeper (X11ClipboardKeeper) through the keeper's
// standard input: every entry of the content with its type, bytes, label and unit size, each field
// prefixed with its length (QDataStream), so that the keeper can tell a whole message from one cut
// short by a sender that gave up or died.
class ClipboardKeeperMessage
{
public:
    static QByteArray encode(const Pasteboard::Snapshot &content);
    // Every entry of every item, in order; absent when the bytes are not one whole message.
    static std::optional<Pasteboard::Item> decode(const QByteArray &message);
};
