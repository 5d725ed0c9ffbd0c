#ifndef _WIN32

#include "sim_module.h"

#include "clock.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tavimor::sim {

namespace {

using Steady = std::chrono::steady_clock;

int rate_of(speed_t s)
{
    switch (s) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

Frame frame_of_termios(const termios &t)
{
    Frame f;
    switch (t.c_cflag & CSIZE) {
    case CS5: f.data_bits = 5; break;
    case CS6: f.data_bits = 6; break;
    case CS7: f.data_bits = 7; break;
    default: f.data_bits = 8; break;
    }
    f.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    f.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return f;
}

} // namespace

struct PtyHost::Impl {
    explicit Impl(SimModule &m) : module(m) {}

    SimModule &module;
    int master = -1;
    int slave = -1; // held open so that the master never reads EIO between two host sessions
    QString path;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void hang_up()
    {
        // Closing both ends is what pulling the adapter looks like to the host: its descriptor
        // reports a hang-up and the device node goes once the host lets go of it.
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }

    // Sleeps until `until`, in short slices so that stop() is never kept waiting.
    bool sleep_until(Steady::time_point until)
    {
        while (!stopping.load()) {
            const auto left = until - Steady::now();
            if (left <= Steady::duration::zero())
                return true;
            std::this_thread::sleep_for(std::min<Steady::duration>(left, std::chrono::milliseconds(20)));
        }
        return false;
    }

    // Writes each piece of the reply when its time after `start` has come; pieces that are due
    // together go out in one write.
    void send(const std::vector<SimModule::Chunk> &chunks, Steady::time_point start)
    {
        const auto due = [&](size_t i) {
            return start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(chunks[i].at));
        };
        size_t next = 0;
        while (next < chunks.size()) {
            if (Steady::now() < due(next)) {
                if (!sleep_until(due(next)))
                    return;
                continue;
            }
            QByteArray out;
            const auto now = Steady::now();
            while (next < chunks.size() && due(next) <= now)
                out += chunks[next++].bytes;
            qsizetype sent = 0;
            while (sent < out.size()) {
                const ssize_t n = ::write(master, out.constData() + sent, static_cast<size_t>(out.size() - sent));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return; // nobody reads the line (or it is gone): the rest is lost, as on a real wire
                sent += n;
            }
        }
    }

    // Writes what has come from the air and is due; returns how long the loop may sleep (ms).
    int put_out_air(std::deque<SimModule::Chunk> &pending)
    {
        constexpr int IDLE_MS = 20;
        termios t{};
        if (::tcgetattr(slave, &t) != 0)
            return IDLE_MS;
        // The air's clock on a pty is the monotonic one (what a shared air needs anyway).
        const double now = monotonic_clock().now();
        for (SimModule::Chunk &c : module.take_air_output(now, rate_of(cfgetospeed(&t)), frame_of_termios(t)))
            pending.push_back(std::move(c));
        QByteArray out;
        while (!pending.empty() && pending.front().at <= now) {
            out += pending.front().bytes;
            pending.pop_front();
        }
        for (qsizetype sent = 0; sent < out.size();) {
            const ssize_t n = ::write(master, out.constData() + sent, static_cast<size_t>(out.size() - sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // nobody reads the line: lost, as on a real wire
            sent += n;
        }
        std::optional<double> next = pending.empty() ? module.next_air_output() : pending.front().at;
        if (!next)
            return IDLE_MS;
        return std::clamp(static_cast<int>(std::ceil((*next - now) * 1000.0)), 1, IDLE_MS);
    }

    void serve()
    {
        char buf[512];
        std::deque<SimModule::Chunk> air;
        while (!stopping.load()) {
            const int sleep_ms = put_out_air(air);
            pollfd pfd{master, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, sleep_ms);
            if (ready <= 0 || !(pfd.revents & POLLIN))
                continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                continue;
            const auto received = Steady::now();
            // Unplugged between two exchanges: the host's next command meets a dead line.
            if (module.unplugged()) {
                hang_up();
                return;
            }
            // The host's rate and frame are whatever it last set on its end of the line.
            termios t{};
            if (::tcgetattr(slave, &t) != 0)
                continue;
            const int host_baud = rate_of(cfgetospeed(&t));
            const QByteArray bytes(buf, static_cast<int>(n));
            const QByteArray reply = module.feed(bytes, host_baud, frame_of_termios(t));
            if (reply.isEmpty())
                continue;
            const auto start = received + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                                              bytes.size() * module.byte_seconds(host_baud) + module.reply_latency()));
            send(module.delivery(reply, host_baud), start);
        }
    }
};

PtyHost::PtyHost(SimModule &module) : d(std::make_unique<Impl>(module))
{
    char name[256] = {};
    if (::openpty(&d->master, &d->slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    d->path = QString::fromLocal8Bit(name);
    termios t{};
    ::tcgetattr(d->slave, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, B9600);
    ::tcsetattr(d->slave, TCSANOW, &t);
    ::fcntl(d->master, F_SETFL, ::fcntl(d->master, F_GETFL) | O_NONBLOCK);
    ::fcntl(d->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(d->slave, F_SETFD, FD_CLOEXEC);
    d->thread = std::thread([this] { d->serve(); });
}

PtyHost::~PtyHost() { stop(); }

QString PtyHost::device_path() const { return d->path; }

void PtyHost::stop()
{
    d->stopping.store(true);
    if (d->thread.joinable())
        d->thread.join();
    d->hang_up();
}

} // namespace tavimor::sim

#endif
