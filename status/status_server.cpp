// The status server over Debian's cpp-httplib: the library parses requests
// and writes responses; this file bounds what a client can take. httplib's
// own stream waits up to its timeout for each read, so a client sending a
// byte a second would hold a worker for ever, and it reads a line of any
// length; the stream here holds a whole request to a deadline and its head
// to a size. Its worker pool has a queue of any length; the queue here
// refuses connections beyond a few. The only file that includes httplib.h,
// which is slow to compile.
#include "status/status_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <httplib.h>

#include "status/status_socket.h"

namespace {

enum {
    // Requests served at once; more connections wait, up to WAITING_MAX,
    // and any beyond those are refused at once.
    WORKERS = 4,
    WAITING_MAX = 16,
    // A request must be whole this long after the server begins to wait
    // for it, and its head (request line and headers) no longer than this.
    REQUEST_MS = 5000,
    HEAD_MAX = 8192,
    // A response must be taken by the client within this.
    RESPONSE_MS = 5000,
    // Requests one connection may send.
    KEEP_ALIVE_MAX = 100,
    // How often a wait looks whether the server is stopping.
    SLICE_MS = 100,
    READ_BUFFER_SIZE = 4096,
};

const char REFUSED[] = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n";
const char LINE_TOO_LONG[] = "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char HEAD_TOO_LONG[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n";
const char TOO_SLOW[] = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The library answers a method it does not know (PROPFIND, BREW) with 400:
// the stream ends such a request at its method and answers this.
const char NOT_ALLOWED[] = "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\n"
                           "Connection: close\r\n\r\n";

// Set on the thread that runs a connection: the queue is full, so refuse
// it; when it was accepted; and the status this server's handler answered
// the last request with.
thread_local bool refusing = false;
thread_local double accepted_ms = 0;
thread_local int answered = 0;

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The server's threads yield the processor to the work's (the station's
// boxes, the collector's filing): clients that keep them busy cannot delay a
// batch's pauses or a record's sync.
void yield_to_the_work()
{
    thread_local bool yielding = false;
    if (!yielding)
        status_thread_yield();
    yielding = true;
}

class request_stream : public httplib::Stream {
public:
    request_stream(socket_t sock, const std::atomic<bool> &stopping) : sock_(sock), stopping_(stopping) {}

    // The first request's time counts from the connection's arrival: one
    // that waited in the queue has had part of it.
    void next_request(double since_ms)
    {
        read_deadline_ = since_ms + REQUEST_MS;
        writing_ = false;
        taken_ = 0;
        in_first_line_ = true;
        too_long_ = false;
        too_slow_ = false;
        sent_some_ = false;
        method_.clear();
        method_done_ = false;
        unknown_method_ = false;
    }
    // What ended the request before it was whole: its answer, or null.
    const char *refusal() const
    {
        if (unknown_method_)
            return NOT_ALLOWED;
        if (too_long_)
            return in_first_line_ ? LINE_TOO_LONG : HEAD_TOO_LONG;
        // A connection that sent nothing more was only idle.
        return too_slow_ && sent_some_ ? TOO_SLOW : nullptr;
    }

    bool is_readable() const override { return start_ < end_ || wait(false, read_deadline_); }
    bool is_writable() const override { return wait(true, now_ms() + RESPONSE_MS); }
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override { no_address(ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { no_address(ip, port); }
    socket_t socket() const override { return sock_; }

private:
    static void no_address(std::string &ip, int &port)
    {
        ip.clear();
        port = 0;
    }
    bool wait(bool for_writing, double deadline) const;
    // Takes the method from the bytes handed on; true once it is known to
    // be none the library parses.
    bool method_unknown_after(const char *bytes, std::size_t count);

    socket_t sock_;
    const std::atomic<bool> &stopping_;
    double read_deadline_ = 0;
    double write_deadline_ = 0;
    bool writing_ = false;
    std::size_t taken_ = 0;
    bool in_first_line_ = true;
    bool too_long_ = false;
    bool too_slow_ = false;
    bool sent_some_ = false;
    std::string method_;
    bool method_done_ = false;
    bool unknown_method_ = false;
    char buffer_[READ_BUFFER_SIZE];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Until the socket is ready, the deadline passes or the server stops. What
// has arrived is taken even after the deadline, so a whole request that
// waited in the queue is served; only waiting for more ends there.
bool request_stream::wait(bool for_writing, double deadline) const
{
    for (;;) {
        const double left = deadline - now_ms();
        const int ms = left > 0 ? static_cast<int>(std::min<double>(left, SLICE_MS)) + 1 : 0;
        const socket_wait ready = status_socket_wait(sock_, for_writing, ms);
        if (ready == SOCKET_READY)
            return true;
        if (ready == SOCKET_FAILED || left <= 0 || stopping_.load())
            return false;
    }
}

ssize_t request_stream::read(char *ptr, size_t size)
{
    if (start_ == end_) {
        if (!wait(false, read_deadline_)) {
            too_slow_ = !stopping_.load();
            sent_some_ = taken_ > 0 || status_socket_has_input(sock_);
            return -1;
        }
        const long got = status_socket_receive(sock_, buffer_, sizeof buffer_);
        if (got <= 0)
            return got;
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, end_ - start_);
    if (taken_ + count > HEAD_MAX) {
        too_long_ = true;
        return -1;
    }
    std::memcpy(ptr, buffer_ + start_, count);
    if (method_unknown_after(ptr, count)) {
        unknown_method_ = true;
        return -1;
    }
    if (in_first_line_ && std::memchr(ptr, '\n', count))
        in_first_line_ = false;
    start_ += count;
    taken_ += count;
    return static_cast<ssize_t>(count);
}

bool request_stream::method_unknown_after(const char *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && !method_done_; i++) {
        method_done_ = bytes[i] == ' ' || method_.size() == HTTP_METHOD_MAX;
        if (bytes[i] == ' ')
            return http_method_unparsed(method_.c_str());
        if (!method_done_)
            method_ += bytes[i];
    }
    return false;
}

ssize_t request_stream::write(const char *ptr, size_t size)
{
    // The library answers a request it could not read with 400; this
    // stream's own refusal goes out instead.
    if (too_long_ || too_slow_ || unknown_method_)
        return -1;
    if (!writing_) {
        writing_ = true;
        write_deadline_ = now_ms() + RESPONSE_MS;
    }
    std::size_t sent = 0;
    while (sent < size) {
        if (!wait(true, write_deadline_))
            return -1;
        const long n = status_socket_send(sock_, ptr + sent, size - sent);
        if (n < 0)
            return -1;
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(sent);
}

void send_and_close(socket_t sock, const char *text, std::size_t length)
{
    if (text)
        status_socket_send(sock, text, length);
    status_socket_close(sock);
}

class status_http : public httplib::Server {
public:
    explicit status_http(const std::atomic<bool> &stopping) : stopping_(stopping) {}

private:
    bool process_and_close_socket(socket_t sock) override;
    // Requests one after another while each is answered with 200; returns
    // the last words for a request that was refused before it was whole.
    const char *serve(request_stream &stream);

    const std::atomic<bool> &stopping_;
};

bool status_http::process_and_close_socket(socket_t sock)
{
    if (refusing) {
        send_and_close(sock, REFUSED, sizeof REFUSED - 1);
        return false;
    }
    // The library writes a response's head and body apart: the body would
    // wait for the client's delayed acknowledgement, 40 ms.
    status_socket_send_at_once(sock);
    const char *last_words = nullptr;
    try {
        request_stream stream(sock, stopping_);
        last_words = serve(stream);
    } catch (...) {
        // A request the library could not take (memory): only this connection ends.
    }
    send_and_close(sock, last_words, last_words ? std::strlen(last_words) : 0);
    return true;
}

const char *status_http::serve(request_stream &stream)
{
    // Compression would cost more than it saves on the loopback and a
    // plant's network; the responses are a few kilobytes.
    const auto plain = [](httplib::Request &request) { request.headers.erase("Accept-Encoding"); };
    for (int served = 0; served < KEEP_ALIVE_MAX && !stopping_.load(); ++served) {
        stream.next_request(served == 0 ? accepted_ms : now_ms());
        answered = 0;
        bool closed = false;
        const bool ok = process_request(stream, served + 1 == KEEP_ALIVE_MAX, closed, plain);
        if (!ok || closed || answered != 200)
            return stream.refusal();
    }
    return nullptr;
}

// The library's pool, with a limit on the connections that wait for it.
class bounded_queue : public httplib::TaskQueue {
public:
    bounded_queue() : pool_(WORKERS) {}

    void enqueue(std::function<void()> work) override
    {
        if (pending_.load() >= WORKERS + WAITING_MAX) {
            // Runs here, on the accepting thread, and only refuses.
            refusing = true;
            work();
            refusing = false;
            return;
        }
        ++pending_;
        pool_.enqueue([this, work, accepted = now_ms()] {
            yield_to_the_work();
            accepted_ms = accepted;
            work();
            --pending_;
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<int> pending_{0};
};

void answer_error(httplib::Response &response, int status, const char *text)
{
    response.status = status;
    response.set_header("Connection", "close");
    response.set_content(text, "text/plain; charset=utf-8");
}

const char *const PATHS[] = {"/", "/status.json", "/metrics"};
const char *const CONTENT_TYPES[] = {"text/html; charset=utf-8", "application/json",
                                     "text/plain; version=0.0.4; charset=utf-8"};

// Each resource from a snapshot its owner takes for it.
void answer(const status_site &site, const httplib::Request &request, httplib::Response &response)
{
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    char text[160];
    if (request.method != "GET" && request.method != "HEAD") {
        response.set_header("Allow", "GET, HEAD");
        std::snprintf(text, sizeof text, "%s's status is read-only: GET or HEAD\n", site.who);
        answer_error(response, 405, text);
        return;
    }
    int found = -1;
    for (int i = 0; i < 3; i++) {
        if (request.path == PATHS[i])
            found = i;
    }
    if (found < 0) {
        std::snprintf(text, sizeof text, "not found: %s serves /, /status.json and /metrics\n", site.who);
        answer_error(response, 404, text);
        return;
    }
    const status_resource resource = static_cast<status_resource>(found);
    if (resource == STATUS_PAGE)
        response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.set_content(site.render(site.context, resource), CONTENT_TYPES[found]);
    answered = 200;
}

} // namespace

struct status_server {
    std::atomic<bool> stopping{false};
    status_http http{stopping};
    std::thread thread;
    status_site site{};
};

status_server *status_server_open(const status_address &address, char *why, std::size_t size)
{
    // A name is looked up first: the bind's errno says nothing of a name
    // that has no address.
    if (httplib::hosted_at(address.host).empty()) {
        std::snprintf(why, size, "no address has the name %s", address.host);
        return nullptr;
    }
    std::unique_ptr<status_server> server(new status_server);
    httplib::Server &http = server->http;
    // In place of the library's default, which lets a second station share
    // the port (SO_REUSEPORT) instead of being refused it.
    http.set_socket_options(status_socket_reuse_address);
    http.set_keep_alive_max_count(KEEP_ALIVE_MAX);
    http.set_keep_alive_timeout(REQUEST_MS / 1000);
    http.set_payload_max_length(0);
    http.new_task_queue = [] { return new bounded_queue; };
    errno = 0;
    if (!http.bind_to_port(address.host, address.port)) {
        std::snprintf(why, size, "%s", errno ? std::strerror(errno) : "the system gave no reason");
        return nullptr;
    }
    return server.release();
}

bool status_server_start(status_server &server, const status_site &site)
{
    server.site = site;
    server.http.set_pre_routing_handler([&server](const httplib::Request &request, httplib::Response &response) {
        answer(server.site, request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    try {
        server.thread = std::thread([&server] {
            yield_to_the_work();
            server.http.listen_after_bind();
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void status_server_close(status_server *server)
{
    if (!server)
        return;
    server->stopping.store(true);
    if (server->thread.joinable()) {
        // stop() does nothing until the thread has begun to listen.
        for (int waited = 0; !server->http.is_running() && waited < 2000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->http.stop();
        server->thread.join();
    }
    delete server;
}
