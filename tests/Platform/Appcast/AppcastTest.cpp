/*
 * Tests Appcast::parse and Appcast::bestUpdate against small RSS feeds built by feed(), which
 * wraps item markup in a channel that declares the item namespace. A successful parse yields an
 * appcast whose items() keeps every item in feed order. Usability is judged later: bestUpdate
 * returns the newest item above a given version that has a download page. The tests cover where
 * versions and pages are read from, that only https pages are kept, and that bad input gives no
 * value and a non-empty error.
 */
#include "Platform/Appcast/Appcast.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace AppcastTests {
namespace {

namespace {

// Places the given items after the channel's title and link. Passing an empty array yields a
// well-formed channel with no items.
QByteArray feed(const QByteArray &items)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Sonorvelle</title>
    <link>https://example.org/</link>
)" + items
        + R"(
  </channel>
</rss>
)";
}

TEST(AppcastTest, ReadsItemsFromElementsAndEnclosures)
{
    const auto appcast = Appcast::parse(feed(R"(
    <item>
      <title>Sonorvelle 1.2</title>
      <link>https://example.org/download/1.2</link>
      <sparkle:version>42</sparkle:version>
      <sparkle:shortVersionString>1.2</sparkle:shortVersionString>
      <enclosure url="https://example.org/sonorvelle-1.2.tar.gz" length="10" type="application/octet-stream"/>
    </item>
    <item>
      <title>Sonorvelle 1.1</title>
      <enclosure url="https://example.org/sonorvelle-1.1.tar.gz" sparkle:version="41" sparkle:shortVersionString="1.1"/>
    </item>
    <item>
      <title>Build without a display version</title>
      <sparkle:version>40</sparkle:version>
      <link>file:///etc/passwd</link>
    </item>
    <item>
      <title>Sonorvelle 1.3 in the clear</title>
      <sparkle:version>43</sparkle:version>
      <link>http://example.org/download/1.3</link>
      <enclosure url="http://example.org/sonorvelle-1.3.tar.gz"/>
    </item>)"));
    ASSERT_TRUE(appcast.has_value());
    const auto &items = appcast->items();
    // Items whose pages are rejected are still listed; only downloadPage is left empty for them.
    ASSERT_EQ(items.size(), 4);

    EXPECT_EQ(items[0].title, QStringLiteral("Sonorvelle 1.2"));
    EXPECT_EQ(items[0].version, QStringLiteral("42"));
    EXPECT_EQ(items[0].displayVersion, QStringLiteral("1.2"));
    // The link is the download page, ahead of the enclosure.
    EXPECT_EQ(items[0].downloadPage, QUrl(QStringLiteral("https://example.org/download/1.2")));

    // This item has no child elements, so its version and display version come from the
    // enclosure's attributes. With no link, the enclosure url becomes the download page.
    EXPECT_EQ(items[1].version, QStringLiteral("41"));
    EXPECT_EQ(items[1].displayVersion, QStringLiteral("1.1"));
    EXPECT_EQ(items[1].downloadPage,
              QUrl(QStringLiteral("https://example.org/sonorvelle-1.1.tar.gz")));

    // A local file is never a download page.
    EXPECT_EQ(items[2].displayVersion, QStringLiteral("40"));
    // This item has no shortVersionString, so its display version falls back to its version, 40.
    // It has no enclosure to fall back on for a page.
    EXPECT_TRUE(items[2].downloadPage.isEmpty());
    // Nor is a page anyone on the way could swap.
    EXPECT_TRUE(items[3].downloadPage.isEmpty());
    // Item 43 is the newest, but it has no usable page, so the best update above 1 is 42.
    EXPECT_EQ(appcast->bestUpdate(QStringLiteral("1"))->version, QStringLiteral("42"));
}

TEST(AppcastTest, BestUpdateIsTheNewestUsableNewerItem)
{
    const auto appcast = Appcast::parse(feed(R"(
    <item><sparkle:version>43</sparkle:version><link>javascript:alert(1)</link></item>
    <item><sparkle:version>41</sparkle:version><link>https://example.org/41</link></item>
    <item><sparkle:version>42</sparkle:version><link>https://example.org/42</link></item>
    <item><sparkle:version>42</sparkle:version><link>https://example.org/42-again</link></item>
    <item><link>https://example.org/no-version</link></item>)"));
    ASSERT_TRUE(appcast.has_value());

    // Tracing the feed against 40: item 43 is skipped for its javascript: link and 41 is older.
    // The two 42s tie, and the first one in feed order wins, hence the /42 page. The item without
    // a version is never a candidate.
    auto best = appcast->bestUpdate(QStringLiteral("40"));
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->version, QStringLiteral("42"));
    EXPECT_EQ(best->downloadPage, QUrl(QStringLiteral("https://example.org/42")));

    // An item equal to the current version is not an update, and 50 is above every version in the
    // feed.
    EXPECT_FALSE(appcast->bestUpdate(QStringLiteral("42")).has_value());
    EXPECT_FALSE(appcast->bestUpdate(QStringLiteral("50")).has_value());
}

TEST(AppcastTest, UnreadableFeeds)
{
    // Each case must fail. In "broken after the items" the items themselves are valid and only the
    // closing tag is damaged, so the parser has to read to the end. In "undeclared prefix" the
    // item prefix is used without a namespace declaration.
    const struct
    {
        const char *name;
        QByteArray xml;
    } cases[] = {
        {"empty", QByteArray()},
        {"not XML", "this is not a feed"},
        {"not RSS", "<html><body>moved</body></html>"},
        {"no channel", "<rss version=\"2.0\"></rss>"},
        {"broken after the items",
         feed("<item><sparkle:version>2</sparkle:version></item>").replace("</rss>", "</rs>")},
        {"undeclared prefix",
         "<rss><channel><item><sparkle:version>2</sparkle:version></item>"
         "</channel></rss>"},
    };
    for (const auto &test : cases) {
        QString error;
        // Both a missing value and a non-empty error are required, so a failure always explains
        // itself.
        EXPECT_FALSE(Appcast::parse(test.xml, &error).has_value()) << test.name;
        EXPECT_FALSE(error.isEmpty()) << test.name;
    }
}

TEST(AppcastTest, EmptyChannelHasNoUpdate)
{
    // An empty channel still parses; it just offers nothing to update to.
    const auto appcast = Appcast::parse(feed(""));
    ASSERT_TRUE(appcast.has_value());
    EXPECT_TRUE(appcast->items().isEmpty());
    EXPECT_FALSE(appcast->bestUpdate(QStringLiteral("1")).has_value());
}

} // namespace

} // namespace
} // namespace AppcastTests
