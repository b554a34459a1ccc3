#include "Core/CloudSession.h"

#include "StallProbe.h"
#include "TestSupport/FakeCloudService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>

#include <unistd.h>

// The request layer's own cost against a loopback service: one JSON POST with a bearer token
// and a small JSON answer, the time the server spent on it taken off; the memory the layer
// holds after many sequential requests; and a long JSON answer in chunks, which the layer reads
// whole before handing it over.

namespace {

CloudRequest smallPost(CloudSession &session)
{
    CloudRequest request = session.request(QStringLiteral("cleanup"));
    request.method = "POST";
    request.setBearer(QStringLiteral("benchmark-token"));
    Json::Object body = Json::Object::object();
    Json::putString(body, "text", QStringLiteral("um so I think we should meet tomorrow"));
    request.setJsonBody(body);
    return request;
}

void BM_CloudRequestOverhead(benchmark::State &state)
{
    FakeCloudService service;
    service.respond(
        "/api/cleanup",
        FakeCloudService::Reply::json(R"({"text":"I think we should meet tomorrow."})"));
    CloudSession session(service.baseURL());
    // The first request opens the connection; the others reuse it, as a dictation's do.
    QCoro::waitFor(session.perform(smallPost(session)));
    for (auto _ : state) {
        const size_t before = service.requestCount();
        QElapsedTimer timer;
        timer.start();
        const CloudReply reply = QCoro::waitFor(session.perform(smallPost(session)));
        const qint64 total = timer.nsecsElapsed();
        if (reply.status != 200) {
            state.SkipWithError("the request failed");
            break;
        }
        const auto requests = service.requests();
        const qint64 server = requests.size() > before ? requests[before].serverTime.count() : 0;
        state.SetIterationTime(double(total - server) / 1e9);
    }
}
BENCHMARK(BM_CloudRequestOverhead)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Resident memory before and after 1,000 sequential requests (after a warm-up of 100, so the
// connection pool and the allocators have settled); growth would mean the layer keeps something
// per request.
void BM_CloudRequestMemory(benchmark::State &state)
{
    FakeCloudService service;
    CloudSession session(service.baseURL());
    const auto run = [&](int count) {
        for (int i = 0; i < count; ++i) {
            QCoro::waitFor(session.perform(smallPost(session)));
        }
        // Replies are released with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (auto _ : state) {
        run(100);
        service.clearRequests();
        const qint64 start = residentBytes();
        run(1000);
        service.clearRequests();
        const qint64 afterFirst = residentBytes();
        run(1000);
        service.clearRequests();
        const qint64 afterSecond = residentBytes();
        // The first thousand may still settle the allocators; the second must not grow.
        state.counters["rss_growth_first_1000_kB"] = double(afterFirst - start) / 1024.0;
        state.counters["rss_growth_second_1000_kB"] = double(afterSecond - afterFirst) / 1024.0;
        state.counters["in_flight"] = session.transfersInFlight();
    }
}
BENCHMARK(BM_CloudRequestMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A JSON answer of `kib` KiB as dense in tokens as JSON gets ("[0,0,0..."), in chunks of 64 KiB
// and with no length, then the close.
FakeCloudService::Reply chunkedAnswer(qint64 kib)
{
    std::string body = R"({"pad":[0)";
    while (body.size() + 4 < size_t(kib) * 1024) {
        body += ",0";
    }
    body += "]}";
    std::string wire = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t offset = 0; offset < body.size(); offset += 64 * 1024) {
        const std::string piece = body.substr(offset, 64 * 1024);
        std::ostringstream size;
        size << std::hex << piece.size();
        wire += size.str() + "\r\n" + piece + "\r\n";
    }
    FakeCloudService::Reply reply;
    reply.wire = FakeCloudService::Wire {{wire + "0\r\n\r\n"}};
    return reply;
}

// The time from the request to the answer handed over grows with the answer's length, and the
// main thread's longest stall does not: a long body is read off it.
void BM_CloudChunkedAnswer(benchmark::State &state)
{
    FakeCloudService service;
    service.respond("/api/me", chunkedAnswer(state.range(0)));
    CloudSession session(service.baseURL());
    const CloudRequest request = session.request(QStringLiteral("me"));
    double longestStall = 0;
    for (auto _ : state) {
        StallProbe probe;
        QElapsedTimer timer;
        timer.start();
        const CloudReply reply = QCoro::waitFor(session.perform(request));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        longestStall = std::max(longestStall, probe.longestMs());
        if (reply.status != 200) {
            state.SkipWithError("the answer was not taken whole");
            break;
        }
    }
    state.counters["longestStallMs"] = longestStall;
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024);
}
BENCHMARK(BM_CloudChunkedAnswer)
    ->ArgName("KiB")
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

} // namespace
