#pragma once

// A TCP port on 127.0.0.1 that takes connections (the system completes them) and never answers:
// a company server that has stopped answering, as a connection attempt meets it. Closing it
// resets the connections it holds, so that whoever waits for an answer gets a failure at once.

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavimor::testing {

class SilentPort {
public:
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    [[nodiscard]] int port() const { return m_port; } // 0: none could be had
    // A company server's address here, with a connection time limit far longer than any wait
    // that should depend on it.
    [[nodiscard]] QString address() const
    {
        return QStringLiteral("postgresql://tavimor@127.0.0.1:%1/none?connect_timeout=120").arg(m_port);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace tavimor::testing
