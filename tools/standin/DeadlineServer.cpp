#include "DeadlineServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace standin {

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices this long so that a stopping server does not wait
// for its slow clients.
constexpr milliseconds kWaitSlice{100};

// A connection's socket read and written under a deadline, besides the
// library's limit on each single read and write.
class TDeadlineStream final : public httplib::Stream {
public:
    TDeadlineStream(socket_t sock, const std::atomic<socket_t>& listening, milliseconds readTimeout,
                    milliseconds writeTimeout, milliseconds answerDeadline)
        : sock_(sock), listening_(listening), readTimeout_(readTimeout), writeTimeout_(writeTimeout),
          answerDeadline_(answerDeadline)
    {
    }

    // A new request: its head is read until `deadline`, at most kMaxHeadBytes of it.
    void StartRequest(TClock::time_point deadline)
    {
        readDeadline_ = deadline;
        headLeft_ = TDeadlineServer::kMaxHeadBytes;
        writeDeadline_.reset();
    }
    // The head has been read: the body is read until `deadline`.
    void StartBody(TClock::time_point deadline)
    {
        readDeadline_ = deadline;
        headLeft_.reset();
    }

    // Whether a read has failed: on time, or the connection broke. The request
    // may still be answered, but the connection takes no further one (the rest
    // of what the client sends is unknown).
    bool ReadFailed() const { return readFailed_; }

    // Whether the first byte of a request comes within `limit` (and the head deadline).
    bool RequestComes(milliseconds limit) { return bufferedFrom_ < buffered_ || Wait(POLLIN, limit, readDeadline_); }

    bool is_readable() const override
    {
        return bufferedFrom_ < buffered_ || Wait(POLLIN, readTimeout_, readDeadline_);
    }
    bool is_writable() const override { return Wait(POLLOUT, writeTimeout_, WriteDeadline()); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (readFailed_ || (headLeft_ && *headLeft_ == 0)) {
            readFailed_ = true;
            return -1;
        }
        if (bufferedFrom_ == buffered_) {
            const ssize_t n = Receive();
            if (n < 0)
                readFailed_ = true;
            if (n <= 0)
                return n;
            bufferedFrom_ = 0;
            buffered_ = std::size_t(n);
        }
        if (headLeft_)
            size = std::min(size, *headLeft_);
        const std::size_t n = std::min(size, buffered_ - bufferedFrom_);
        std::memcpy(ptr, buffer_.data() + bufferedFrom_, n);
        bufferedFrom_ += n;
        if (headLeft_)
            *headLeft_ -= n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        for (;;) {
            if (!Wait(POLLOUT, writeTimeout_, WriteDeadline()))
                return -1;
            const ssize_t n = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    ssize_t Receive()
    {
        for (;;) {
            if (!Wait(POLLIN, readTimeout_, readDeadline_))
                return -1;
            const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n >= 0)
                return n;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
        }
    }

    // The answer has the answer deadline from its first byte on.
    TClock::time_point WriteDeadline() const
    {
        if (!writeDeadline_)
            writeDeadline_ = TClock::now() + answerDeadline_;
        return *writeDeadline_;
    }

    // Whether the socket is ready for `events` within `timeout`, before
    // `deadline` and while the server runs. An error or a hang-up counts as
    // ready: the read or write that follows reports it.
    bool Wait(short events, milliseconds timeout, TClock::time_point deadline) const
    {
        const TClock::time_point end = std::min(TClock::now() + timeout, deadline);
        for (;;) {
            if (listening_ == INVALID_SOCKET)
                return false;
            const auto left = std::chrono::duration_cast<milliseconds>(end - TClock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{sock_, events, 0};
            const int r = ::poll(&p, 1, int(std::min(left, kWaitSlice).count()) + 1);
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }

    template <typename F>
    void Address(F name, std::string& ip, int& port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof(addr);
        ip.clear();
        port = 0;
        if (name(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET)
            return;
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (::inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size()))
            ip = text.data();
        port = ntohs(in.sin_port);
    }

    socket_t sock_;
    const std::atomic<socket_t>& listening_;
    milliseconds readTimeout_;
    milliseconds writeTimeout_;
    milliseconds answerDeadline_;
    TClock::time_point readDeadline_{};
    mutable std::optional<TClock::time_point> writeDeadline_;
    std::optional<std::size_t> headLeft_;
    bool readFailed_ = false;
    std::array<char, 4096> buffer_{};
    std::size_t bufferedFrom_ = 0;
    std::size_t buffered_ = 0;
};

milliseconds Duration(time_t sec, time_t usec)
{
    return milliseconds(sec * 1000 + usec / 1000);
}

} // namespace

TDeadlineServer::TDeadlineServer()
{
    new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
}

void TDeadlineServer::SetDeadlines(milliseconds head, milliseconds body)
{
    headDeadline_ = head;
    bodyDeadline_ = body;
}

bool TDeadlineServer::ListenAfterBind()
{
    // Listening again on a listening socket only changes its queue length.
    ::listen(svr_sock_, SOMAXCONN);
    return listen_after_bind();
}

// The library's loop over the requests of one connection, with the stream above.
bool TDeadlineServer::process_and_close_socket(socket_t sock)
{
    TDeadlineStream strm(sock, svr_sock_, Duration(read_timeout_sec_, read_timeout_usec_),
                         Duration(write_timeout_sec_, write_timeout_usec_), bodyDeadline_);
    bool ret = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        strm.StartRequest(TClock::now() + headDeadline_);
        if (!strm.RequestComes(std::chrono::seconds(keep_alive_timeout_sec_)))
            break;
        bool closed = false;
        ret = process_request(strm, left == 1, closed,
                              [&](httplib::Request&) { strm.StartBody(TClock::now() + bodyDeadline_); });
        if (!ret || closed || strm.ReadFailed())
            break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

} // namespace standin
