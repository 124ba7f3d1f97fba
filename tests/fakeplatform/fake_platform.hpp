// A stand-in for the maker's platform on loopback: HTTP + WebSocket (Boost.Beast). Each test
// programs the routes it needs; every request is recorded. The bearer token is checked like
// the real platform would (401 {"error":"unauthorized"}) unless a route is public.
//
// Handlers run on the connection's own thread and may block; a WebSocket handler gets a
// blocking WsConnection and its connection ends when the handler returns (closed with 1000
// unless the handler closed it).
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::fake {

struct Request {
    std::string method; // "GET"
    std::string target; // "/api/projects?x=1", exactly as sent
    std::string path; // "/api/projects" (still percent-encoded, as sent)
    std::string query; // "x=1"
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    std::optional<std::string> header(const std::string& lower_name) const;
    Json json() const; // body parsed leniently; null when not JSON
    std::string query_param(const std::string& key) const; // decoded; "" when absent
};

struct Response {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay { 0 }; // answer slowly
    bool hang = false; // never answer (until the server stops or release_hanging)
    bool drop = false; // close the connection without answering
    // Body in pieces: chunked transfer encoding, chunk_size bytes per chunk, chunk_delay
    // between chunks.
    bool chunked = false;
    std::size_t chunk_size = 16 * 1024;
    std::chrono::milliseconds chunk_delay { 0 };
    // Called before each chunk after the first with the bytes sent so far; it may block until
    // the test is ready for the rest (a body held open while something else happens).
    std::function<void(std::size_t sent)> before_chunk;
    // Announce the whole body's length but send only this many bytes, then close.
    std::optional<std::size_t> cut_after;
    // The body is sent this many times in a row, so a huge answer needs no huge string; without
    // `chunked` the announced length covers every time. 0 sends it without end, chunked, until
    // the peer goes or the server stops.
    std::size_t repeat = 1;

    static Response json(const Json& j, int status = 200);
    static Response text(std::string body, int status = 200, std::string content_type = "text/plain");
    // An answer that never ends: `piece` again and again, `pause` apart (a drip, or with no pause
    // a flood).
    static Response endless(std::string piece, std::chrono::milliseconds pause, int status = 200);
};

// One WebSocket connection as the route handler sees it.
class WsConnection {
public:
    virtual ~WsConnection() = default;
    virtual void send_text(const std::string& text) = 0;
    virtual void send_binary(const std::string& bytes) = 0;
    virtual void close(int code = 1000, const std::string& reason = "") = 0;
    // Blocks until a message arrives; nullopt when the peer closed.
    virtual std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
    virtual const Request& request() const = 0;
    // The close code the peer sent, once it closed.
    virtual std::optional<int> peer_close_code() const { return std::nullopt; }
    // Whether the connection has ended (closed by either side, or cut).
    virtual bool closed() const { return false; }
    // Whether the message last returned by receive() was a binary frame.
    virtual bool last_was_binary() const { return false; }
};

class FakePlatform {
public:
    using Handler = std::function<Response(const Request&)>;
    using WsHandler = std::function<void(WsConnection&)>;

    explicit FakePlatform(std::string token = "test-token");
    // Listens on that port of 127.0.0.1 (0 picks a free one).
    FakePlatform(std::string token, unsigned short port);
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    std::string base_url() const; // "http://127.0.0.1:PORT"
    std::string ws_base_url() const; // "ws://127.0.0.1:PORT"
    unsigned short port() const;
    const std::string& token() const;
    void set_token(std::string token);

    // Routes match method ("*" for any) and exact path (no query, compared as sent, still
    // percent-encoded); a path ending in "*" matches by prefix. Later routes win over earlier
    // ones for the same request. Unmatched requests get 404 {"error":"not found"}.
    void on(const std::string& method, const std::string& path, Handler handler, bool is_public = false);
    void reply(const std::string& method, const std::string& path, const Json& body, int status = 200);
    void on_ws(const std::string& path, WsHandler handler, bool is_public = false);
    // Refuses the WebSocket handshake at that path with the status.
    void refuse_ws(const std::string& path, int status);
    // Reads the WebSocket upgrade request at that path and never answers it (until
    // release_hanging or stop).
    void stall_ws(const std::string& path);

    // Forgets every route (unprogrammed paths answer 404 {"error":"not found"} again).
    void clear_routes();

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& path) const;
    // Waits until at least n requests reached the path (a path ending in "*" counts by prefix).
    bool wait_for_requests(
        const std::string& path, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear_requests();

    // Ends the connections of every answer hanging now, without answering.
    void release_hanging();

    // Stops listening, releases hanging answers and ends open connections. The destructor
    // does this too.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace qv::fake
