#include "sim_air.h"

#include "channels.h"
#include "clock.h"
#include "sim_module.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tavimor::sim {

double air_seconds(int bytes, int spft, int band, int cdrt)
{
    const double rate = air_baud(spft, band, cdrt);
    if (!std::isfinite(rate) || rate <= 0)
        return std::nan("");
    return bytes * 8.0 / rate;
}

namespace {

QByteArray encode(const AirFrame &f)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << f.origin << f.seq << qint32(f.hops) << qint32(f.freq) << qint32(f.band) << qint32(f.spft) << qint32(f.cdrt)
      << f.encrypted << f.password << f.addr << f.ntid << f.payload << f.start << f.end;
    return out;
}

bool decode(const QByteArray &bytes, AirFrame &f)
{
    QDataStream s(bytes);
    qint32 hops = 0, freq = 0, band = 0, spft = 0, cdrt = 0;
    s >> f.origin >> f.seq >> hops >> freq >> band >> spft >> cdrt >> f.encrypted >> f.password >> f.addr >> f.ntid
        >> f.payload >> f.start >> f.end;
    f.hops = hops;
    f.freq = freq;
    f.band = band;
    f.spft = spft;
    f.cdrt = cdrt;
    return s.status() == QDataStream::Ok;
}

} // namespace

#ifndef _WIN32

// This process's socket in the shared folder, and the thread that takes the other processes'
// frames from it.
struct Air::Shared {
    QString folder;
    QString own; // path of this process's socket
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    ~Shared()
    {
        stopping.store(true);
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
        if (!own.isEmpty())
            ::unlink(QFile::encodeName(own).constData());
    }

    static bool address(const QString &path, sockaddr_un &addr)
    {
        const QByteArray p = QFile::encodeName(path);
        if (p.size() >= static_cast<qsizetype>(sizeof addr.sun_path))
            return false;
        addr = sockaddr_un{};
        addr.sun_family = AF_UNIX;
        std::copy(p.begin(), p.end(), addr.sun_path);
        return true;
    }

    void send(const QByteArray &bytes) const
    {
        const QStringList names = QDir(folder).entryList({QStringLiteral("*.air")}, QDir::System | QDir::Files);
        for (const QString &name : names) {
            const QString path = QDir(folder).filePath(name);
            if (path == own)
                continue;
            sockaddr_un to{};
            if (!address(path, to))
                continue;
            // A peer that has gone leaves its socket behind only when it was killed: nothing
            // listens there, and the frame is lost to it, as to a module switched off.
            (void)::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
    }
};

bool Air::share_through(const QString &folder, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_shared)
        return fail(QStringLiteral("this air is already shared"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make the folder %1").arg(folder));
    auto shared = std::make_unique<Shared>();
    shared->folder = QFileInfo(folder).absoluteFilePath();
    // One socket per air: a process may have several (tests do).
    static std::atomic<int> airs{0};
    shared->own = QDir(shared->folder).filePath(QStringLiteral("%1-%2.air").arg(::getpid()).arg(++airs));
    sockaddr_un addr{};
    if (!Shared::address(shared->own, addr))
        return fail(QStringLiteral("the folder's path is too long for a socket: %1").arg(folder));
    shared->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (shared->fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::bind(shared->fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        shared->own.clear(); // not ours to remove
        return fail(why);
    }
    Shared *s = shared.get();
    m_shared = std::move(shared);
    s->thread = std::thread([this, s] { receive_from_peers(*s); });
    return true;
}

void Air::receive_from_peers(Shared &shared)
{
    QByteArray buf(65536, Qt::Uninitialized);
    while (!shared.stopping.load()) {
        pollfd pfd{shared.fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
            continue;
        const ssize_t n = ::recv(shared.fd, buf.data(), static_cast<size_t>(buf.size()), 0);
        if (n <= 0)
            continue;
        AirFrame f;
        if (!decode(buf.left(static_cast<qsizetype>(n)), f))
            continue;
        // Heard here; what a relay here sends on goes to every process again.
        deliver(nullptr, f);
    }
}

#else

struct Air::Shared {};

bool Air::share_through(const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("a shared air needs Unix sockets");
    return false;
}

void Air::receive_from_peers(Shared &) {}

#endif

Air::Air(Clock &clock) : m_clock(clock)
{
#ifndef _WIN32
    // Numbers of different processes never meet on a shared air.
    m_next_origin.store((static_cast<quint64>(::getpid()) << 32) + 1);
#endif
}

Air::~Air()
{
    m_shared.reset(); // no frame from another process arrives from now on
    std::vector<SimModule *> modules;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        modules.swap(m_modules);
    }
    for (SimModule *m : modules)
        m->set_air(nullptr);
}

void Air::join(SimModule &module)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_modules.begin(), m_modules.end(), &module) == m_modules.end())
            m_modules.push_back(&module);
    }
    module.set_air(this);
}

void Air::leave(SimModule &module)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modules.erase(std::remove(m_modules.begin(), m_modules.end(), &module), m_modules.end());
    }
    module.set_air(nullptr);
}

quint64 Air::new_origin() { return m_next_origin.fetch_add(1); }

int Air::frames_sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void Air::transmit(const SimModule *from, const AirFrame &frame)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_sent;
    }
#ifndef _WIN32
    if (m_shared)
        m_shared->send(encode(frame));
#endif
    deliver(from, frame);
}

void Air::deliver(const SimModule *from, const AirFrame &frame)
{
    // What relays send on is sent in turn, after everyone has heard the frame that made them.
    std::deque<std::pair<const SimModule *, AirFrame>> pending{{from, frame}};
    bool first = true;
    while (!pending.empty()) {
        auto [sender, f] = std::move(pending.front());
        pending.pop_front();
        if (!first) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sent;
        }
#ifndef _WIN32
        if (!first && m_shared)
            m_shared->send(encode(f));
#endif
        first = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SimModule *m : m_modules) {
            if (m == sender)
                continue;
            if (std::optional<AirFrame> on = m->hear(f))
                pending.emplace_back(m, std::move(*on));
        }
    }
}

} // namespace tavimor::sim
