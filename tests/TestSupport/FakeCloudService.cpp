/*
 * Plays an HTTP service on a loopback port for tests, recording every request and answering it as
 * the test scripted. Each request goes through one shared handler: it copies the request into a
 * `Request`, picks a `Reply` in `replyFor`, appends the record under `m_mutex`, then holds,
 * delays, writes raw bytes, trickles, streams or answers plainly. Handlers run on the server's
 * threads while the test thread reads the records, so every shared field is touched only under
 * `m_mutex`. The destructor sets `m_stopped` and wakes `m_stopping`, which ends every wait in
 * `pause`, `stayOpenFor` and `holdUntilClosed` before the server stops.
 */
#include "TestSupport/FakeCloudService.h"

#include <QTest>

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace {

// Compares header names without regard to case, so "Content-Type" matches "content-type". The
// four-iterator `std::equal` returns false when the lengths differ.
bool sameName(const std::string &a, const std::string &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

// Gives the port in host byte order for an IPv4 or IPv6 address, and -1 for any other family (a
// Unix socket, say), which then matches no port.
int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    }
    return -1;
}

// The server's socket of the connection from the client's port: the server library hands its
// handlers no socket, so it is found among the process's descriptors by its two ends.
int serverSocket(int serverPort, int clientPort)
{
    // Reads the Linux per-process descriptor list; -1 means unknown, and callers then wait without
    // watching a socket.
    DIR *folder = opendir("/proc/self/fd");
    if (!folder) {
        return -1;
    }
    int found = -1;
    while (const dirent *entry = readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not plain numbers, such as "." and "..", and the descriptor of
        // the directory listing itself.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) {
            continue;
        }
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Descriptors that are not sockets fail `getsockname` and are passed over. Both ends must
        // match because the test process also holds the client's socket, whose local and peer
        // ports are the reverse.
        if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localLength) == 0
            && getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
            && portOf(local) == serverPort && portOf(peer) == clientPort) {
            found = int(fd);
            break;
        }
    }
    closedir(folder);
    return found;
}

} // namespace

bool FakeCloudService::Request::hasHeader(const std::string &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &header) { return sameName(header.first, name); });
}

// Returns the first match, or an empty string when there is none; `hasHeader` tells an empty value
// from a missing one.
std::string FakeCloudService::Request::header(const std::string &name) const
{
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const auto &header) {
        return sameName(header.first, name);
    });
    return found != headers.end() ? found->second : std::string();
}

// Returns a pointer into `parts` (first exact, case-sensitive match), valid only while this
// `Request` is alive and unchanged.
const FakeCloudService::Part *FakeCloudService::Request::part(const std::string &name) const
{
    const auto found = std::find_if(parts.begin(), parts.end(),
                                    [&](const Part &part) { return part.name == name; });
    return found != parts.end() ? &*found : nullptr;
}

const std::vector<std::string> &FakeCloudService::endpoints()
{
    static const std::vector<std::string> paths = {
        "/app/connect",
        "/api/app/token",
        "/api/me",
        "/api/app/logout",
        "/api/stt",
        "/api/dictate",
        "/api/cleanup",
        "/api/cleanup/memory",
        "/api/cleanup/correction",
        "/api/cleanup/usage",
        "/api/sync/sonorvelle",
        "/api/sync/shared",
        "/api/crash",
        "/api/improve",
        "/api/improve/sample",
        "/api/testlog",
    };
    return paths;
}

FakeCloudService::FakeCloudService()
    : m_server(std::make_unique<httplib::Server>())
{
    // The server writes on connections that its client closed or that a wire reply ended; a
    // write there must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // One connection carries every request of a test, as a real service's keep-alive would.
    m_server->set_keep_alive_max_count(1000000);
    // The keep-alive timeout is in seconds.
    m_server->set_keep_alive_timeout(30);
    m_server->set_payload_max_length(64 * 1024 * 1024);
    // Headers and body go out in separate writes: without this, each answer waits for the
    // client's delayed acknowledgement (about 40 ms), as no real service lets it.
    m_server->set_tcp_nodelay(true);

    // Both kinds of route handler call this with the body, or the multipart parts, already read.
    const auto handle = [this](const httplib::Request &in, httplib::Response &out, std::string body,
                               std::vector<Part> parts) {
        // Timing starts before `replyFor`, so `serverTime` includes a `serve` handler's time; it
        // also covers the delay when the second `record` runs at the end.
        const auto started = std::chrono::steady_clock::now();
        Request request;
        request.method = in.method;
        request.path = in.path;
        if (const size_t question = in.target.find('?'); question != std::string::npos) {
            request.query = in.target.substr(question + 1);
        }
        for (const auto &[name, value] : in.headers) {
            request.headers.emplace_back(name, value);
        }
        request.body = std::move(body);
        request.parts = std::move(parts);

        // The reply is chosen before the request is recorded. `requests()` and `waitForRequests`
        // therefore see a request only after its handler has run.
        const Reply reply = replyFor(request);
        const auto recordedAt = std::chrono::steady_clock::now();
        size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = m_requests.size();
            m_requests.push_back(std::move(request));
        }
        // Updates reach the record by index; the bounds check covers a `clearRequests` that shrank
        // the list in the meantime.
        const auto record = [this, index, started](std::chrono::steady_clock::time_point at) {
            std::lock_guard lock(m_mutex);
            if (index < m_requests.size()) {
                m_requests[index].serverTime = at - started;
            }
        };
        record(recordedAt);

        // The status is set only so the library has something to write; by then the client has
        // gone or the service is stopping.
        if (reply.hold) {
            if (holdUntilClosed(in.remote_port)) {
                std::lock_guard lock(m_mutex);
                if (index < m_requests.size()) {
                    m_requests[index].closedAt = std::chrono::steady_clock::now();
                }
            }
            out.status = 503;
            return;
        }
        // `pause` is false only on shutdown, which answers at once instead of waiting out the
        // delay.
        if (!pause(reply.delay)) {
            out.status = 503;
            return;
        }
        if (reply.wire) {
            putOnWire(in.remote_port, *reply.wire);
            out.status = 503; // goes nowhere: the connection has ended
            return;
        }
        out.status = reply.status;
        for (const auto &[name, value] : reply.headers) {
            out.set_header(name, value);
        }
        if (reply.trickle) {
            // The socket is found before streaming so each byte's wait can watch for the client's
            // close.
            const int socket = serverSocket(m_port, in.remote_port);
            out.set_content_provider(
                reply.body.size(), reply.contentType,
                [this, content = reply.body, interval = *reply.trickle, socket,
                 index](size_t offset, size_t, httplib::DataSink &sink) {
                    // Each call sends exactly one byte. Returning false ends the transfer with the
                    // announced length unmet.
                    if (offset >= content.size() || !sink.write(content.data() + offset, 1)) {
                        return false;
                    }
                    {
                        std::lock_guard lock(m_mutex);
                        if (index < m_requests.size()) {
                            m_requests[index].trickled = offset + 1;
                        }
                    }
                    if (stayOpenFor(socket, interval)) {
                        return true;
                    }
                    std::lock_guard lock(m_mutex);
                    // A close caused by shutdown is not recorded as the client's.
                    if (!m_stopped && index < m_requests.size()) {
                        m_requests[index].closedAt = std::chrono::steady_clock::now();
                    }
                    return false; // the connection closes with the body unfinished
                });
        } else if (reply.fillerBytes || reply.dropMidBody) {
            const std::string content = reply.body;
            // The full length is announced, and with `dropMidBody` only half is sent. For
            // 1,000,000 filler bytes, 500,000 go out in chunks of at most 65,536 bytes, the eighth
            // being 41,248, and the next call ends the connection.
            const std::uint64_t total = reply.fillerBytes ? *reply.fillerBytes : content.size();
            const bool drop = reply.dropMidBody;
            const std::uint64_t sendUpTo = drop ? total / 2 : total;
            const bool filler = reply.fillerBytes.has_value();
            out.set_content_provider(
                size_t(total), reply.contentType,
                [content, filler, sendUpTo](size_t offset, size_t length, httplib::DataSink &sink) {
                    if (offset >= sendUpTo) {
                        return false; // the connection closes with the body unfinished
                    }
                    const size_t chunk = std::min<size_t>({length, 64 * 1024, sendUpTo - offset});
                    if (filler) {
                        // Filler is made per chunk, so a large body is never held whole.
                        const std::string bytes(chunk, 'x');
                        sink.write(bytes.data(), bytes.size());
                    } else {
                        sink.write(content.data() + offset, chunk);
                    }
                    return true;
                });
        } else if (in.method != "HEAD") {
            out.set_content(reply.body, reply.contentType);
        }
        // Overwrites the first timing with the time up to the end of setting up the answer, not of
        // sending a streamed body.
        record(std::chrono::steady_clock::now());
    };

    const httplib::Server::Handler withoutBody = [handle](const httplib::Request &in,
                                                          httplib::Response &out) {
        handle(in, out, in.body, {});
    };
    // For multipart bodies, each part header opens a new `Part`, and later data goes to the newest
    // one, leaving `body` empty.
    const httplib::Server::HandlerWithContentReader withBody =
        [handle](const httplib::Request &in, httplib::Response &out,
                 const httplib::ContentReader &reader) {
            std::string body;
            std::vector<Part> parts;
            if (in.is_multipart_form_data()) {
                reader(
                    [&parts](const httplib::MultipartFormData &header) {
                        parts.push_back({header.name, header.filename, header.content_type, {}});
                        return true;
                    },
                    [&parts](const char *data, size_t length) {
                        parts.back().content.append(data, length);
                        return true;
                    });
            } else {
                reader([&body](const char *data, size_t length) {
                    body.append(data, length);
                    return true;
                });
            }
            handle(in, out, std::move(body), std::move(parts));
        };
    // Every path is caught here; choosing a reply by path happens in `replyFor`.
    m_server->Get(".*", withoutBody);
    m_server->Options(".*", withoutBody);
    m_server->Post(".*", withBody);
    m_server->Put(".*", withBody);
    m_server->Patch(".*", withBody);
    m_server->Delete(".*", withBody);

    // The server binds to loopback only; a port of 0 or less means no port could be taken.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("fake cloud service: cannot listen on 127.0.0.1");
    }
    // Listens on its own thread and returns only once the server runs, polling every millisecond.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeCloudService::~FakeCloudService()
{
    {
        // Stopping is flagged and announced before `stop()`, so handler threads blocked in a
        // delay, hold or trickle return before the server's thread is joined.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

QUrl FakeCloudService::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void FakeCloudService::script(const std::string &path, Reply reply)
{
    std::lock_guard lock(m_mutex);
    // Appends to the path's queue; `replyFor` takes the oldest first.
    m_scripts[path].push_back(std::move(reply));
}

void FakeCloudService::respond(const std::string &path, Reply reply)
{
    std::lock_guard lock(m_mutex);
    // Replaces any earlier standing reply for the path.
    m_standing[path] = std::move(reply);
}

void FakeCloudService::serve(const std::string &path, std::function<Reply(const Request &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

std::vector<FakeCloudService::Request> FakeCloudService::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it while new requests arrive.
    return m_requests;
}

std::vector<FakeCloudService::Request> FakeCloudService::requests(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Request> matching;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(matching),
                 [&](const Request &request) { return request.path == path; });
    return matching;
}

size_t FakeCloudService::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void FakeCloudService::clearRequests()
{
    std::lock_guard lock(m_mutex);
    // Indices held by running handlers become out of range, and their later updates are dropped.
    m_requests.clear();
}

bool FakeCloudService::waitForRequests(size_t count, std::chrono::milliseconds timeout)
{
    // Polls while processing the test thread's events, so Qt clients in the test can make
    // progress.
    return QTest::qWaitFor([&] { return requestCount() >= count; }, int(timeout.count()));
}

bool FakeCloudService::waitForRequests(const std::string &path, size_t count,
                                       std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return requests(path).size() >= count; }, int(timeout.count()));
}

// A path's queue comes first, then its handler, then its standing reply. A known endpoint
// otherwise gets a default `Reply` (200, "{}") and any other path 404; a standing reply set on an
// unknown path still wins.
FakeCloudService::Reply FakeCloudService::replyFor(const Request &request)
{
    const std::string &path = request.path;
    std::unique_lock lock(m_mutex);
    if (auto queued = m_scripts.find(path); queued != m_scripts.end() && !queued->second.empty()) {
        Reply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
    }
    if (auto handler = m_handlers.find(path); handler != m_handlers.end()) {
        // Not under the lock: the handler keeps its own state and may take its time.
        const auto serve = handler->second;
        lock.unlock();
        return serve(request);
    }
    if (auto standing = m_standing.find(path); standing != m_standing.end()) {
        return standing->second;
    }
    const auto &known = endpoints();
    if (std::find(known.begin(), known.end(), path) != known.end()) {
        return Reply {};
    }
    return Reply::json(R"({"error":"not found"})", 404);
}

bool FakeCloudService::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    if (delay.count() > 0) {
        // The predicate ends the wait as soon as the service stops; a zero or negative delay only
        // checks the flag.
        m_stopping.wait_for(lock, delay, [this] { return m_stopped; });
    }
    return !m_stopped;
}

void FakeCloudService::putOnWire(int clientPort, const Wire &wire)
{
    const int socket = serverSocket(m_port, clientPort);
    if (socket < 0) {
        return;
    }
    for (size_t i = 0; i < wire.pieces.size(); ++i) {
        // The gap falls between pieces only, not before the first.
        if (i > 0 && !pause(wire.gap)) {
            return;
        }
        const std::string &piece = wire.pieces[i];
        // `send` may write part of a piece, so it loops; `MSG_NOSIGNAL` turns a closed connection
        // into an error, not a signal.
        for (size_t sent = 0; sent < piece.size();) {
            const ssize_t written =
                send(socket, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
            if (written <= 0) {
                return;
            }
            sent += size_t(written);
        }
    }
    if (wire.reset) {
        // A linger time of zero makes the coming close reset the connection instead of closing it
        // in order.
        const linger abrupt {1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    // The connection ends now, yet the server library keeps a descriptor of that number to write
    // its own answer on and close: it gets a socket that was never connected, where both fail.
    const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (spare >= 0) {
        // `dup2` closes the connection's socket and reuses its number in one step, so the library
        // never closes a descriptor number that meanwhile went to something else.
        dup2(spare, socket);
        close(spare);
    }
}

bool FakeCloudService::holdUntilClosed(int clientPort)
{
    const int socket = serverSocket(m_port, clientPort);
    // With no socket found, `stayOpenFor` returns false only on shutdown, so the hold lasts until
    // the service stops. The result is true only when the client closed.
    while (stayOpenFor(socket, std::chrono::milliseconds(20))) { }
    std::lock_guard lock(m_mutex);
    return !m_stopped;
}

bool FakeCloudService::stayOpenFor(int socket, std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) {
                return false;
            }
        }
        // Rounding up keeps the last fraction of a millisecond as a 1 ms wait, not a zero-timeout
        // poll. A 50 ms span runs as slices of 20, 20 and 10 ms, with the stop flag checked before
        // each.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        const auto slice = std::min(left, std::chrono::milliseconds(20));
        if (socket < 0) {
            // Not found: wait, as an unanswered request would.
            pause(slice);
            continue;
        }
        // `POLLRDHUP` reports the client's half-close on Linux.
        pollfd watched {socket, POLLIN | POLLRDHUP, 0};
        // A timeout or a failed poll just starts the next slice.
        if (poll(&watched, 1, int(slice.count())) <= 0) {
            continue;
        }
        if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            return false;
        }
        char byte = 0;
        // Peeking leaves the bytes for the library; a read of zero means the client closed in
        // order.
        if (recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            return false;
        }
        // More bytes from the client (a request after this one): not a close.
        pause(slice);
    }
}

// `index` counts only the requests to `path`. The result is empty when the deadline passes before
// that request exists or has a close recorded.
std::optional<std::chrono::steady_clock::time_point>
FakeCloudService::waitForClose(const std::string &path, size_t index,
                               std::chrono::milliseconds timeout)
{
    std::optional<std::chrono::steady_clock::time_point> closedAt;
    const bool closed = QTest::qWaitFor(
        [&] {
            const auto seen = requests(path);
            closedAt = seen.size() > index ? seen[index].closedAt : std::nullopt;
            return closedAt.has_value();
        },
        int(timeout.count()));
    return closed ? closedAt : std::nullopt;
}
