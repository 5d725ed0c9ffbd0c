#pragma once

#include <QString>
#include <QStringList>

namespace tavimor {

// The company's journal server, as a PostgreSQL connection address:
// "postgresql://user@host:port/database?sslmode=require". The host may be a folder holding the
// server's socket, written percent-encoded ("%2Fvar%2Frun%2Fpostgresql") or as "?host=/folder".
// The address never carries a password: the PostgreSQL password file or environment gives it.
struct ServerAddress {
    QString host; // empty: the client library's default
    int port = -1;
    QString database, user;
    // Further connection settings for the client library ("sslmode=require"), each key=value
    // with the value quoted as the library reads it.
    QStringList options;
    QString text; // the address as given
};

// The environment variable that names the server when nothing else does.
inline constexpr char SERVER_ENV[] = "TAVIMOR_JOURNAL_SERVER";

// Reads `text` into `out`. Returns an empty text, or what is wrong with it in plain words; an
// address with a password is refused and nothing of it is kept.
QString parse_server_address(const QString &text, ServerAddress *out);

} // namespace tavimor
