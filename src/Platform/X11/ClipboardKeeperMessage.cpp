#include "Platform/X11/ClipboardKeeperMessage.h"

#include <QDataStream>
#include <QIODevice>

namespace {

// Both ends are built from the same sources: a version of the stream format of their own guards
// against nothing but a keeper left over from an older installation.
constexpr quint32 magic = 0x53434b31; // "SCK1"
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

} // namespace

QByteArray ClipboardKeeperMessage::encode(const Pasteboard::Snapshot &content)
{
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    qint64 count = 0;
    for (const Pasteboard::Item &item : content) {
        count += item.size();
    }
    stream << magic << count;
    for (const Pasteboard::Item &item : content) {
        for (const Pasteboard::Entry &entry : item) {
            stream << entry.type << entry.data << entry.dataType << qint32(entry.unitBits);
        }
    }
    return message;
}

std::optional<Pasteboard::Item> ClipboardKeeperMessage::decode(const QByteArray &message)
{
    QDataStream stream(message);
    stream.setVersion(streamVersion);
    quint32 readMagic = 0;
    qint64 count = 0;
    stream >> readMagic >> count;
    if (stream.status() != QDataStream::Ok || readMagic != magic || count < 0) {
        return std::nullopt;
    }
    Pasteboard::Item item;
    for (qint64 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        Pasteboard::Entry entry;
        qint32 unitBits = 8;
        stream >> entry.type >> entry.data >> entry.dataType >> unitBits;
        entry.unitBits = unitBits;
        item.append(std::move(entry));
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd()) {
        return std::nullopt;
    }
    return item;
}
