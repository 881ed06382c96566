/*
 * Runs a cpp-httplib server on a system-chosen loopback port in its own thread. It records every
 * GET and POST and answers each one through a single handler that a test may replace at any time.
 * The constructor returns only once the server is listening, so baseUrl can be used right away.
 * One mutex guards the recorded requests, the handler and the release flag. holdRequests parks
 * handler threads on a condition variable until releaseHeld; the destructor calls releaseHeld
 * before stopping so those threads can finish.
 */
#pragma once

// A loopback HTTP server whose answers each test scripts: the API endpoint and any GET document.
#include <httplib.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavonix::app {

namespace testsupport {

class ScriptedHttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct Recorded {
        std::string method;
        std::string path;
        std::string body;
        httplib::Params params;
        httplib::Headers headers;
    };

    ScriptedHttpServer()
    {
        // The handler is copied under the lock and called outside it, so a handler that blocks, as
        // holdRequests does, stalls neither recording nor answerWith. With no handler set, the
        // response is left as httplib made it.
        auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                recorded_.push_back({request.method, request.path, request.body, request.params, request.headers});
                handler = handler_;
            }
            if (handler)
                handler(request, response);
        };
        server_.Post(".*", handle);
        server_.Get(".*", handle);
        // One request per connection, so stopping never waits for a client's idle keep-alive.
        server_.set_keep_alive_max_count(1);
        // The system picks a free port, so tests never clash over one; baseUrl reuses it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until listening has begun, so a request sent straight after construction is not
        // refused.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ScriptedHttpServer()
    {
        // Held handlers are woken before stop, so their threads can finish and the join below can
        // return.
        releaseHeld();
        server_.stop();
        thread_.join();
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

    void answerWith(Handler handler)
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // Every request: this status, body and content type.
    void answerWith(int status, std::string body, std::string contentType = "application/json")
    {
        // Captured by value: the handler keeps its own copy of the body and content type after
        // this call returns.
        answerWith([=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, contentType.c_str());
        });
    }

    // Every request is held unanswered until the server goes away (time-out tests).
    void holdRequests()
    {
        answerWith([this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wakeups and a release that came before this request;
            // once released, every later request is answered at once.
            released_.wait(lock, [this] { return release_; });
            response.set_content("{}", "application/json");
        });
    }

    void releaseHeld()
    {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

    // Returns a copy, so a test can inspect it while the server thread keeps appending.
    std::vector<Recorded> requests() const
    {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

    void clearRequests()
    {
        std::lock_guard lock(mutex_);
        recorded_.clear();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    Handler handler_;
    std::vector<Recorded> recorded_;
};

}  // namespace testsupport

}  // namespace tavonix::app
