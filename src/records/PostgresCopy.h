#pragma once

#include <QByteArray>
#include <QSqlError>

class QSqlDatabase;

namespace records {

// COPY ... FROM STDIN on the session of a QPSQL connection, through libpq itself (Qt SQL has
// no way to send COPY data). No query of Qt's may be running on the connection meanwhile.
class CopyIn
{
public:
    explicit CopyIn(const QSqlDatabase &db);

    // Runs the COPY statement; true when the server waits for data.
    bool start(const QByteArray &sql);
    // Sends rows in the text format (a tab between fields, LF after each row).
    bool put(const QByteArray &rows);
    // Ends the data; with a reason, the server ends the COPY as failed instead.
    bool end(const char *failure = nullptr);
    // Why the last call failed, with the server's SQLSTATE when it gave one.
    QSqlError error() const { return m_error; }

private:
    bool failed(void *result, const QString &what);

    void *m_connection;
    QSqlError m_error;
};

// One field as the text format of COPY writes it: backslash, tab, LF and CR escaped.
void appendCopyField(QByteArray &out, const QByteArray &utf8);

} // namespace records
