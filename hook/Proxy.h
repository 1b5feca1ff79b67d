#pragma once

#include "ipc/Endpoint.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace capture {

struct ProxyOptions
{
    std::uint16_t port = tarvolo::ipc::kDefaultCapturePort;
    std::string endpointPath;
    // The relay socket for the browser extension's native host (empty: none).
    std::string relayPath;
    std::chrono::seconds idleTimeout{60};    // a client connection between requests
    std::chrono::seconds connectTimeout{15}; // name lookup and connect to an origin
    std::chrono::seconds ioTimeout{120};     // no progress while a message is relayed
    std::chrono::seconds tunnelIdle{3600};   // CONNECT and upgraded connections
    int threads = 1;
    // The capture test's clip (empty: the test page shows no clip).
    std::string testClip;
};

// The capture engine: a forward HTTP proxy on the loopback addresses that
// relays every request and reports each request head and each redirect head
// to the program's endpoint. Runs on threads of its own from start() to stop()
// (or destruction).
class Proxy
{
public:
    explicit Proxy(ProxyOptions options);
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // False, with a reason in error(), when no loopback address could be bound.
    bool start();
    void stop();
    std::string error() const;
    std::string listening() const;
    // The port browsers are pointed at, 0 while not listening.
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace capture
