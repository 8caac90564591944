#include "ShownLocation.h"

#include <QRegularExpression>
#include <QUrl>

namespace records {
namespace {

// A scheme of any spelling, then ':' or a slash pair: "postgresql://", "pgsql:/",
// "postgresql//". A relative file path such as "data/x@y.db" has neither.
const QRegularExpression &uriStart()
{
    static const QRegularExpression start(
        QStringLiteral("^(\\s*[A-Za-z][A-Za-z0-9+.-]*(?::/*|//+))"));
    return start;
}

QString shownParameter(const QString &item)
{
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8()).trimmed();
    if (name.contains(QLatin1String("pass"), Qt::CaseInsensitive))
        return {};
    if (equals < 0)
        return item;
    const QString value = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    if (!value.contains(QLatin1Char('@')) && !value.contains(QLatin1String("://")))
        return item;
    return item.left(equals + 1) + shownLocation(value);
}

QString shownUri(const QString &uri)
{
    QString shown = uri.left(uri.indexOf(QLatin1Char('#'))); // the whole text without one
    // The user-info runs to the last '@' before the query: a password may hold '@' or '/'.
    static const QRegularExpression userInfo(uriStart().pattern() + QStringLiteral("[^?]*@"));
    shown.replace(userInfo, QStringLiteral("\\1"));
    const qsizetype query = shown.indexOf(QLatin1Char('?'));
    if (query < 0)
        return shown;
    QStringList kept;
    for (const QString &item : shown.mid(query + 1).split(QLatin1Char('&'))) {
        if (const QString parameter = shownParameter(item); !parameter.isEmpty())
            kept.append(parameter);
    }
    return shown.left(query) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join('&'));
}

} // namespace

QString shownLocation(const QString &location)
{
    QString shown = uriStart().match(location).hasMatch() ? shownUri(location) : location;
    // Keyword/value form, anywhere: password='a b', sslpassword=x.
    static const QRegularExpression keyword(
        QStringLiteral("\\b(ssl)?password\\s*=\\s*('(?:[^'\\\\]|\\\\.)*'?|\\S*)"),
        QRegularExpression::CaseInsensitiveOption);
    shown.replace(keyword, QString());
    return shown;
}

} // namespace records
