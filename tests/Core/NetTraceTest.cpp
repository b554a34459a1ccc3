/*
 * Checks that NetTrace turns per-transaction timing metrics into a one-line "net[...]" summary.
 * The first three tests feed hand-built TransactionMetrics straight into didFinishCollecting or
 * summary. The last two run real GET requests through QNetworkAccessManager against a keep-alive
 * HTTP/1.1 server on loopback. For those, fetch attaches a NetTrace to the reply with observe
 * before waiting for finished, then reads collected. A missing time prints as "-", a missing
 * protocol as "?", and a trace that saw no transaction collects nothing.
 */
#include "Core/NetTrace.h"

#include "Base/ManualClock.h"
#include "Base/Timer.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace NetTraceTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Each figure is truncated to whole milliseconds. dns is 1012.9 - 1000, truncated to 12. tcp is
// 1040 - 1013 = 27 and tls is 1040 - 1020 = 20. send is 0.999, truncated to 0. wait is 1300 -
// 1041.999 = 258.001, truncated to 258. recv is 1305 - 1300 = 5.
TEST(NetTraceTest, SummaryOfTheLastTransaction)
{
    NetTrace::TransactionMetrics redirect;
    redirect.reusedConnection = false;
    redirect.networkProtocolName = QStringLiteral("http/1.1");

    NetTrace::TransactionMetrics fresh;
    fresh.domainLookupStart = 1000ms;
    fresh.domainLookupEnd = 1012ms + 900us; // truncated: 12
    fresh.connectStart = 1013ms;
    fresh.connectEnd = 1040ms;
    fresh.secureConnectionStart = 1020ms;
    fresh.secureConnectionEnd = 1040ms;
    fresh.requestStart = 1041ms;
    fresh.requestEnd = 1041ms + 999us; // 0
    fresh.responseStart = 1300ms;
    fresh.responseEnd = 1305ms;
    fresh.networkProtocolName = QStringLiteral("h2");

    NetTrace trace;
    // Only the last transaction is summarised, so the redirect hop's http/1.1 and its reuse flag
    // leave no trace in the result.
    trace.didFinishCollecting({{redirect, fresh}});
    EXPECT_EQ(trace.collected(),
              QStringLiteral("net[reuse=0 dns=12 tcp=27 tls=20 send=0 wait=258 recv=5 h2]"));
}

// Only a pair with both ends set gives a number. send is 6 - 5 = 1 and wait is 100 - 6 = 94. recv
// is "-" because responseEnd was never set. Default-constructed metrics print reuse=0 with every
// phase "-".
TEST(NetTraceTest, MissingTimesAndProtocol)
{
    NetTrace::TransactionMetrics reused;
    reused.reusedConnection = true;
    reused.requestStart = 5ms;
    reused.requestEnd = 6ms;
    reused.responseStart = 100ms;
    EXPECT_EQ(NetTrace::summary(reused),
              QStringLiteral("net[reuse=1 dns=- tcp=- tls=- send=1 wait=94 recv=- ?]"));
    EXPECT_EQ(NetTrace::summary({}),
              QStringLiteral("net[reuse=0 dns=- tcp=- tls=- send=- wait=- recv=- ?]"));
}

// With an empty transaction list, collected() stays empty rather than holding a blank summary.
TEST(NetTraceTest, NoTransactionLeavesNothing)
{
    NetTrace trace;
    trace.didFinishCollecting({});
    EXPECT_FALSE(trace.collected().has_value());
}

// A keep-alive HTTP/1.1 server on the loopback interface: "/redirect" answers 302 to "/final",
// everything else 200 "ok".
class LoopbackServer : public QObject
{
public:
    LoopbackServer()
    {
        // Counts every accepted connection, which lets the tests tell a reused keep-alive
        // connection from a new one.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                auto buffer = std::make_shared<QByteArray>();
                // The buffer is shared through a shared_ptr so it outlives each lambda call. Using
                // the socket as context object disconnects the lambda when the socket goes.
                connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
                    *buffer += socket->readAll();
                    qsizetype end;
                    // The loop answers every complete request head in the buffer, so both a head
                    // split over several reads and back-to-back requests on one connection are
                    // handled. GET requests carry no body, so none is parsed.
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        const QByteArray head = buffer->left(end);
                        buffer->remove(0, end + 4);
                        if (head.startsWith("GET /redirect ")) {
                            socket->write("HTTP/1.1 302 Found\r\nLocation: /final\r\n"
                                          "Content-Length: 0\r\n\r\n");
                        } else {
                            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                        }
                    }
                });
            }
        });
    }

    // No port is given, so the OS picks a free one; url() reads it back with serverPort().
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    int connections = 0;

private:
    QTcpServer m_server;
};

QString fetch(QNetworkAccessManager &network, const QUrl &url)
{
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    NetTrace trace;
    // observe must come before the wait so the trace is attached while the exchange is still
    // running.
    trace.observe(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waits at most ten seconds. On timeout or any reply error, fetch returns a "failed:" string
    // that no expected pattern matches.
    const bool done = finished.wait(10'000);
    // deleteLater defers deletion, so errorString below is still read from a live object.
    reply->deleteLater();
    if (!done || reply->error() != QNetworkReply::NoError) {
        return QStringLiteral("failed: ") + reply->errorString();
    }
    return trace.collected().value_or(QStringLiteral("absent"));
}

TEST(NetTraceTest, ObservesARealExchange)
{
    LoopbackServer server;
    ASSERT_TRUE(server.listen()) << "no loopback TCP";
    QNetworkAccessManager network;

    // On this loopback exchange dns, tcp and tls are expected as "-" in both patterns. send is "-"
    // on the fresh connection but a number on the reused one.
    const QRegularExpression fresh(QStringLiteral(
        "^net\\[reuse=0 dns=- tcp=- tls=- send=- wait=\\d+ recv=\\d+ http/1\\.1\\]$"));
    const QRegularExpression reused(QStringLiteral(
        "^net\\[reuse=1 dns=- tcp=- tls=- send=\\d+ wait=\\d+ recv=\\d+ http/1\\.1\\]$"));

    const QString first = fetch(network, server.url(QStringLiteral("/a")));
    EXPECT_TRUE(fresh.match(first).hasMatch()) << first.toStdString();
    const QString second = fetch(network, server.url(QStringLiteral("/b")));
    EXPECT_TRUE(reused.match(second).hasMatch()) << second.toStdString();
    // Both requests went over one keep-alive connection, which is what makes the second one report
    // reuse=1.
    EXPECT_EQ(server.connections, 1);
}

TEST(NetTraceTest, RedirectReportsTheFinalTransaction)
{
    LoopbackServer server;
    ASSERT_TRUE(server.listen()) << "no loopback TCP";
    QNetworkAccessManager network;

    // The summary is the final hop's: it went out on the first hop's connection when Qt had
    // that connection free again, else on a new one, and says which.
    const QString summary = fetch(network, server.url(QStringLiteral("/redirect")));
    // Which reuse value is expected depends on whether Qt opened a second connection for the
    // redirected request.
    const QString reuse =
        server.connections == 1 ? QStringLiteral("net[reuse=1 ") : QStringLiteral("net[reuse=0 ");
    EXPECT_TRUE(summary.startsWith(reuse)) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral(" http/1.1]"))) << summary.toStdString();
}

} // namespace

} // namespace
} // namespace NetTraceTests
