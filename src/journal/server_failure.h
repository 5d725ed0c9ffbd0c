#pragma once

#include "server_address.h"

#include <QString>

namespace tavimor {

// Why a connection to the company's server failed, as the PostgreSQL client library (libpq) or
// the server tells it. The client library words it in English for a database administrator; the
// installer gets plain words and what to do.
enum class ServerFailure {
    no_database,     // the address names a database the server does not have
    no_role,         // the address names a user (role) the server does not have
    wrong_password,  // the password from the password file or environment is not the role's
    no_password,     // the server asks for a password and this computer has none
    not_allowed,     // pg_hba.conf has no line for this computer, user and database, or no CONNECT right
    tls_required,    // the server takes encrypted connections only
    tls_unsupported, // the address asks for encryption and the server (or this computer) has none
    tls_certificate, // the server's certificate could not be checked
    no_server_here,  // no server in the socket folder the address names
    refused,         // the host takes no connection on that port
    timeout,         // no answer in time
    unknown_host,    // the host name is not known
    unavailable,     // the server is starting, stopping or full
    lost,            // the connection broke off
    other,
};

// What the client library's `text` says, of the failures above.
[[nodiscard]] ServerFailure server_failure_of(const QString &text);

// The failure in plain words for an installer, with what to do, naming the host, user and
// database of `address`; the client library's own text follows it as a detail, without any
// password this computer gives the library.
[[nodiscard]] QString server_failure_text(const QString &text, const ServerAddress &address = {});

} // namespace tavimor
