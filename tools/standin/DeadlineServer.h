#pragma once
// The HTTP server of the stand-in: cpp-httplib's server with a time limit on
// each whole request. The library only limits each single read, so a client
// that sends its request a byte at a time, or a body that never ends, would
// hold one of its few workers for ever; eight such clients stopped the service.
// Here the head of a request must arrive within the head deadline (counted from
// the connection, or from the previous answer on a kept-alive connection), the
// body within the body deadline after the head, and the answer must be taken
// within the body deadline too; past a deadline the connection is closed. With
// the larger pool, slow clients up to kWorkers - 32 at once leave workers free
// for everyone else.
#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace standin {

class TDeadlineServer : public httplib::Server {
public:
    static constexpr std::size_t kWorkers = 96;
    static constexpr std::chrono::seconds kDefaultHeadDeadline{10};
    static constexpr std::chrono::seconds kDefaultBodyDeadline{30};
    // More than this in a request head ends the connection (the library would
    // take any number of header lines).
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

    TDeadlineServer();

    void SetDeadlines(std::chrono::milliseconds head, std::chrono::milliseconds body);

    // listen_after_bind with a longer queue of connections not yet accepted
    // than the library's 5, so that a burst of clients is not turned away.
    bool ListenAfterBind();

private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds headDeadline_ = kDefaultHeadDeadline;
    std::chrono::milliseconds bodyDeadline_ = kDefaultBodyDeadline;
};

} // namespace standin
