#pragma once

#include <QString>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavimor {

// A lock file beside the journal ("journal.sqlite.lock"): shared by every process that has the
// journal open, taken alone only to move a damaged journal aside. The system drops it with the
// process, so a crashed program never leaves the journal locked.
class JournalHold {
public:
    explicit JournalHold(const QString &path);
    ~JournalHold();
    JournalHold(const JournalHold &) = delete;
    JournalHold &operator=(const JournalHold &) = delete;

    // The shared hold; waits a moment for a repair in another process to end. False without a
    // lock file: there is nothing to wait for then.
    bool share();
    // The hold alone, without waiting; when another process has the journal open, false, and the
    // shared hold is taken again.
    bool alone();

private:
    [[nodiscard]] bool valid() const;
    bool take(bool exclusive);
    void release();

#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

} // namespace tavimor
