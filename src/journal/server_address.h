#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tavimor {

// The company's journal server, as a PostgreSQL connection address:
// "postgresql://user@host:port/database?sslmode=require". The host may be a folder holding the
// server's socket, written percent-encoded ("%2Fvar%2Frun%2Fpostgresql") or as "?host=/folder".
// The address never carries a password: the PostgreSQL password file or environment gives it.
struct ServerAddress {
    QString host; // empty: the client library's default
    int port = -1;
    QString database, user;
    // Further connection settings for the client library, in the address's order: each a keyword
    // of SERVER_KEYWORDS with its value as written, decoded once and checked whole.
    std::vector<std::pair<QString, QString>> options;
    QString text; // the address as given
};

// The environment variable that names the server when nothing else does.
inline constexpr char SERVER_ENV[] = "TAVIMOR_JOURNAL_SERVER";

// The client library's keywords an address may carry after "?", besides host, port, dbname and
// user: encryption and its certificates, the password file, how long to wait, keep-alive, which
// server of several to take.
[[nodiscard]] const QStringList &server_keywords();

// True when `text` holds a password anywhere: after the user ("user:password@", the colon written
// or encoded), as "password=" or "sslpassword=" in any spelling, a key naming one (in capitals,
// encoded once or twice), or an address with a password inside a value.
[[nodiscard]] bool server_address_has_password(const QString &text);

// Reads `text` into `out`. Returns an empty text, or what is wrong with it in plain words: a key
// that is not one of the keywords (named), a value the keyword cannot take, a password anywhere
// in it (after the user, as "password=", in any spelling or encoding). Nothing of a refused
// address is kept, and no message repeats a value that could be a password.
QString parse_server_address(const QString &text, ServerAddress *out);

} // namespace tavimor
