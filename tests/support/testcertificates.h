#pragma once
// Certificates for the tests of TLS peers (a broker, a database server), made with openssl in a
// folder: ca.crt/ca.key, a CA; server.crt/server.key for 127.0.0.1 (its subjectAltName, and its
// common name) and client.crt/client.key for "car-7", both signed by that CA; other.crt/other.key,
// a second CA that signed neither. Valid for two days.

#include <QString>

namespace morvatest {

// False with openssl's words in error.
bool makeCertificates(const QString &folder, QString *error);

} // namespace morvatest
