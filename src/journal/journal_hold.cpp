/*
 * Wraps one open lock file whose lock is shared or exclusive, through LockFileEx on Windows and
 * flock elsewhere. Each attempt in take() returns at once; share() adds the waiting by trying
 * again, and alone() swaps the shared lock for the exclusive one. Closing the file in the
 * destructor ends the hold.
 */
#include "journal_hold.h"

#include <QFile>
#include <QThread>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tavimor {

namespace {

// How long share() waits for another process's repair: attempts, and the pause between them.
constexpr int SHARE_ATTEMPTS = 100;
// 100 attempts with 20 ms between them make share() give up after about two seconds.
constexpr int SHARE_PAUSE_MS = 20;

} // namespace

JournalHold::JournalHold(const QString &path)
{
#ifdef _WIN32
    m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    // O_CLOEXEC matters because a program started from here would otherwise inherit the descriptor
    // and keep the lock alive.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
#endif
}

JournalHold::~JournalHold()
{
#ifdef _WIN32
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
#else
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool JournalHold::share()
{
    if (!valid())
        return false;
    for (int attempt = 0; attempt < SHARE_ATTEMPTS; ++attempt) {
        if (take(false))
            return true;
        QThread::msleep(SHARE_PAUSE_MS);
    }
    return false;
}

bool JournalHold::alone()
{
    release();
    if (take(true))
        return true;
    share();
    return false;
}

bool JournalHold::valid() const
{
#ifdef _WIN32
    return m_handle != INVALID_HANDLE_VALUE;
#else
    return m_fd >= 0;
#endif
}

bool JournalHold::take(bool exclusive)
{
    if (!valid())
        return false;
#ifdef _WIN32
    // The zeroed structure means offset 0; release() must name the same single byte.
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(m_handle, flags, 0, 1, 0, &at) != 0;
#else
    int rc;
    // A signal can interrupt the call, which says nothing about the lock, so it is repeated.
    do
        rc = ::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
#endif
}

void JournalHold::release()
{
#ifdef _WIN32
    OVERLAPPED at{};
    if (m_handle != INVALID_HANDLE_VALUE)
        UnlockFileEx(m_handle, 0, 1, 0, &at);
#else
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
#endif
}

} // namespace tavimor
