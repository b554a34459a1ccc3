/*
 * Turns an appcast's bytes into a list of release items and picks the one to offer. parse walks
 * the document with a single streaming reader: it checks that the root is rss, reads the first
 * channel's unnamespaced item elements through readItem, and then reads on to the end so that a
 * later syntax error still fails the whole parse. readItem collects each item's child elements and
 * enclosure attributes, fills gaps from the enclosure and keeps only https addresses through
 * webAddress. bestUpdate then ranks the items with VersionComparator.
 */
#include "Platform/Appcast/Appcast.h"

#include "Platform/Appcast/VersionComparator.h"

#include <QXmlStreamReader>

namespace {

// Gives an empty QUrl for anything but a valid https address with a host. The text is trimmed
// first, StrictMode makes malformed text invalid, and the scheme is lowered so that "HTTPS:"
// passes too.
QUrl webAddress(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // https only: a page fetched in the clear could be swapped for another on the way.
    if (!url.isValid() || url.host().isEmpty() || scheme != QLatin1String("https")) {
        return {};
    }
    return url;
}

// Matches by namespace URI, not by prefix, so a feed may bind the Sparkle namespace to any prefix.
bool isSparkle(const QXmlStreamReader &reader)
{
    return reader.namespaceUri() == QLatin1String(Appcast::sparkleNamespace);
}

// Leaves the reader past the item's end tag: each child is either read whole or skipped, so nested
// unknown elements never reach the caller's loop. When a child repeats, the last one wins.
Appcast::Item readItem(QXmlStreamReader &reader)
{
    Appcast::Item item;
    QString link;
    QString enclosureURL;
    QString enclosureVersion;
    QString enclosureShortVersion;
    QString shortVersion;
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (reader.namespaceUri().isEmpty() && name == QLatin1String("title")) {
            // IncludeChildElements takes the text of markup nested in the title instead of
            // stopping with an error.
            item.title = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (reader.namespaceUri().isEmpty() && name == QLatin1String("link")) {
            // Not trimmed here; webAddress trims it.
            link = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (isSparkle(reader) && name == QLatin1String("version")) {
            item.version = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isSparkle(reader) && name == QLatin1String("shortVersionString")) {
            shortVersion = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (reader.namespaceUri().isEmpty() && name == QLatin1String("enclosure")) {
            // The enclosure's versions are kept apart and used only when the item's own Sparkle
            // elements are missing or empty.
            const QXmlStreamAttributes attributes = reader.attributes();
            enclosureURL = attributes.value(QLatin1String("url")).toString();
            enclosureVersion =
                attributes.value(QLatin1String(Appcast::sparkleNamespace), QLatin1String("version"))
                    .toString()
                    .trimmed();
            enclosureShortVersion = attributes
                                        .value(QLatin1String(Appcast::sparkleNamespace),
                                               QLatin1String("shortVersionString"))
                                        .toString()
                                        .trimmed();
            // Moves past the enclosure's end tag so that the next readNextStartElement finds its
            // sibling.
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    // Elements take precedence over enclosure attributes: with
    // <sparkle:version>42</sparkle:version> and sparkle:version="41" on the enclosure, version is
    // 42; without the element it is 41.
    if (item.version.isEmpty()) {
        item.version = enclosureVersion;
    }
    if (shortVersion.isEmpty()) {
        shortVersion = enclosureShortVersion;
    }
    item.displayVersion = shortVersion.isEmpty() ? item.version : shortVersion;
    // The link wins over the enclosure; an http link is dropped and the enclosure's https address
    // is used instead. With neither, downloadPage stays empty and bestUpdate skips the item.
    item.downloadPage = webAddress(link);
    if (item.downloadPage.isEmpty()) {
        item.downloadPage = webAddress(enclosureURL);
    }
    return item;
}

} // namespace

std::optional<Appcast> Appcast::parse(const QByteArray &xml, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<Appcast> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };

    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement()) {
        return fail(reader.hasError() ? reader.errorString() : QStringLiteral("the feed is empty"));
    }
    if (reader.name() != QLatin1String("rss")) {
        return fail(QStringLiteral("the feed is not an RSS document"));
    }
    Appcast appcast;
    bool sawChannel = false;
    while (reader.readNextStartElement()) {
        // Only the first channel is read; later channels and any other children of rss are skipped
        // whole.
        if (reader.name() != QLatin1String("channel") || sawChannel) {
            reader.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (reader.readNextStartElement()) {
            if (reader.namespaceUri().isEmpty() && reader.name() == QLatin1String("item")) {
                appcast.m_items.append(readItem(reader));
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // Reading on to the end catches a document that is broken after the channel.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
    }
    // An error anywhere in the document fails the parse even when items were already read, and the
    // message carries the reader's line number.
    if (reader.hasError()) {
        return fail(
            QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString()));
    }
    // A well-formed rss with no channel fails, while a channel with no items succeeds with an
    // empty list.
    if (!sawChannel) {
        return fail(QStringLiteral("the feed has no channel"));
    }
    return appcast;
}

// Replacing only on a strictly greater version keeps the first of equal ones: with current 41 and
// items 42, 43, 43, the second item is returned.
std::optional<Appcast::Item> Appcast::bestUpdate(const QString &currentVersion) const
{
    std::optional<Item> best;
    for (const Item &item : m_items) {
        if (item.version.isEmpty() || item.downloadPage.isEmpty()
            || VersionComparator::compare(item.version, currentVersion) <= 0) {
            continue;
        }
        if (!best || VersionComparator::compare(item.version, best->version) > 0) {
            best = item;
        }
    }
    return best;
}
