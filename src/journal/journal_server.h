#pragma once

#include "journal_record.h"
#include "server_address.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimor {

class Journal;

// The further settings Qt's PostgreSQL driver gets for `address` (its connect options): the
// address's own settings, quoted, and the connection timeout unless the address gives one.
[[nodiscard]] QString driver_options(const ServerAddress &address);

// Where this computer's records stand with the company's server, as the record page shows it.
struct ServerState {
    enum class Kind {
        off,     // no server set: the journal is this computer's only
        synced,  // the server has every record
        waiting, // records wait to be sent (the server is being reached)
        failed,  // the server cannot be reached or refuses; records wait here
    };
    Kind kind = Kind::off;
    int waiting = 0;  // records the server does not have yet
    QString error;    // failed: why, in plain words
};
// "已同步", "N 筆待上傳", or the server's error with the records that wait; empty when off.
[[nodiscard]] QString server_state_text(const ServerState &state);

// One connection to the company's PostgreSQL server, used on the thread that made it. Every
// statement binds its values. The server's tables are built by numbered steps, like the local
// journal's; a server whose tables are of a later version than this program knows is refused.
class JournalServer {
public:
    ~JournalServer();
    JournalServer(const JournalServer &) = delete;
    JournalServer &operator=(const JournalServer &) = delete;

    // How long a connection attempt waits for the server.
    static constexpr int CONNECT_TIMEOUT_S = 5;
    // How many records are sent in one transaction.
    static constexpr int BATCH = 500;

    // Connects and brings the server's tables up to date. Null, with `error` in plain words,
    // when the server cannot be reached, refuses the login, or has tables of a later version.
    [[nodiscard]] static std::unique_ptr<JournalServer> connect(const ServerAddress &address, QString *error);
    // The same for an address as given; one that is wrong is said in `error` as well.
    [[nodiscard]] static std::unique_ptr<JournalServer> connect(const QString &address, QString *error);
    // The version the server's steps build.
    [[nodiscard]] static int schema_version();

    // Stores the records in one transaction; one the server has already is left as it is. Returns
    // an empty text or, in plain words, why the server did not take them (none is then stored).
    QString send(const std::vector<JournalRecord> &records);

    // The company's records, newest first, in full; `error` set when they could not be read.
    [[nodiscard]] std::vector<JournalRecord> records(const JournalFilter &filter, QString *error = nullptr) const;
    [[nodiscard]] QStringList sites() const;
    [[nodiscard]] std::optional<QDate> first_day() const;

    // The client library's own connection that the driver holds (a PGconn *), to see what it was
    // given.
    [[nodiscard]] QVariant driver_handle() const;

private:
    JournalServer();
    QString m_conn;
};

// What one round of sending a journal's records to the server came to.
struct Upload {
    enum class End {
        done,       // the server has every record of the journal
        stopped,    // asked to stop before a batch; the rest waits
        refused,    // the server did not take a batch (`error`): connect again before the next
        unreadable, // the journal's unsent records could not be read (`error`)
        unmarked,   // the server has a batch the journal could not mark sent yet (its write lock)
    };
    End end = End::done;
    int waiting = 0; // records the server does not have yet, as far as the journal knows
    int sent = 0;    // records the server took in this round
    QString error;   // refused, unreadable: why, in plain words
};
// Sends the records of `journal` that the server does not have yet, oldest first, at most
// `batch` in one transaction, and marks them sent in the journal; a record the server has
// already stays stored once. `go_on(so_far)` is asked before each batch, with what waits and
// what has been sent: false stops. The journal's writer and the command line both send with this.
Upload send_unsent(Journal &journal, JournalServer &server, int batch, const std::function<bool(const Upload &so_far)> &go_on);

// What the record page and the command line read from the company's server in one go.
struct CompanyRecords {
    std::vector<JournalRecord> records; // newest first, in full
    QStringList sites;
    std::optional<QDate> first_day;
    QString error; // empty, or why nothing could be read, in plain words
};
// Connects to the server at `address` and reads what `filter` asks for. Waits for the server:
// not on a thread that must not wait.
[[nodiscard]] CompanyRecords read_company(const QString &address, const JournalFilter &filter);

} // namespace tavimor
