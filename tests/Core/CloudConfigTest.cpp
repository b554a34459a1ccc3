#include "Core/CloudConfig.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace CloudConfigTests {
namespace {

namespace {

// Warnings about a rejected override are expected here; keep them off the test output.
class QuietMessages
{
public:
    QuietMessages()
        : m_previous(
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}))
    { }
    ~QuietMessages() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

TEST(CloudConfigTest, OverrideMustBeAnHttpOrigin)
{
    QuietMessages quiet;
    const QString fallback = QString::fromLatin1(CloudConfig::defaultBaseURL);
    const struct
    {
        const char *override;
        QString expected;
    } cases[] = {
        {"", fallback},
        {"   ", fallback},
        {"http://127.0.0.1:8123", QStringLiteral("http://127.0.0.1:8123")},
        {"http://127.0.0.1:8123/", QStringLiteral("http://127.0.0.1:8123")},
        {"https://staging.example.org", QStringLiteral("https://staging.example.org")},
        {"ftp://files.example.org", fallback},
        {"staging.example.org", fallback},
        {"https://staging.example.org/v2", fallback},
        {"https://user:secret@staging.example.org", fallback},
        {"https://staging.example.org?debug=1", fallback},
        {"https://staging.example.org#top", fallback},
        {"http://", fallback},
        // The token must not travel unencrypted: plain http only to this computer.
        {"http://localhost:8123", QStringLiteral("http://localhost:8123")},
        {"http://127.0.0.2:8123", QStringLiteral("http://127.0.0.2:8123")},
        {"http://[::1]:8123", QStringLiteral("http://[::1]:8123")},
        {"http://staging.example.org", fallback},
        {"http://192.168.1.20:8123", fallback},
        {"http://127.0.0.1.example.org", fallback},
        {"http://[::ffff:10.0.0.1]:8123", fallback},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(CloudConfig::resolveBaseURL(test.override).toString(), test.expected)
            << "override: \"" << test.override << "\"";
    }
}

TEST(CloudConfigTest, EndpointJoinsWithOneSlash)
{
    const QUrl base(QStringLiteral("https://cloud.example.org"));
    EXPECT_EQ(CloudConfig::endpoint(base, QStringLiteral("testlog")).toString(),
              QStringLiteral("https://cloud.example.org/api/testlog"));
    EXPECT_EQ(CloudConfig::endpoint(base, QStringLiteral("app/token")).toString(),
              QStringLiteral("https://cloud.example.org/api/app/token"));
    EXPECT_EQ(
        CloudConfig::endpoint(QUrl(QStringLiteral("http://127.0.0.1:9/")), QStringLiteral("/stt"))
            .toString(),
        QStringLiteral("http://127.0.0.1:9/api/stt"));
}

TEST(CloudConfigTest, BaseAddressIsAnOrigin)
{
    const QUrl base = CloudConfig::baseURL();
    EXPECT_TRUE(base.isValid());
    EXPECT_FALSE(base.host().isEmpty());
    EXPECT_TRUE(base.path().isEmpty());
}

} // namespace

} // namespace
} // namespace CloudConfigTests
