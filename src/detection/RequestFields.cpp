/*
 * Picks the fields worth sending again out of captured request heads, and builds field lists from
 * given values. FromHead skips the request line, reads fields up to the blank line and keeps only
 * the five listed names. Value looks a field up ignoring case, and Make filters given values the
 * same way FromHead filters captured ones.
 */
#include "RequestFields.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace RequestFields {

Fields FromHead(const QString& head)
{
    static const QList<QByteArray> kept = {"Referer", "Cookie", "User-Agent", "Origin", "Authorization"};
    Fields fields;
    // A head starting with HTTP/ is a response status line, so it yields no fields.
    if (head.startsWith(u"HTTP/"_s))
        return fields;
    const QStringList lines = head.split(u"\r\n"_s);
    // Starts at 1 to skip the request line; the first empty line ends the head.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(u':');
        // A line with no colon, or one starting with a colon, has no field name.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLatin1();
        const QByteArray value = line.mid(colon + 1).trimmed().toUtf8();
        // Values with line breaks or NULs would let a head smuggle fields.
        if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
            continue;
        for (const QByteArray& wanted : kept) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
                // Stored under the list's spelling, so "cookie: a=1" is kept as Cookie; a repeated
                // field is appended each time.
                fields.append({wanted, value});
                break;
            }
        }
    }
    return fields;
}

QString Value(const Fields& fields, const QByteArray& name)
{
    for (const auto& [field, value] : fields) {
        // Returns the first match when a field appears more than once.
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(value);
    }
    return {};
}

Fields Make(const QList<QPair<QByteArray, QString>>& given)
{
    Fields fields;
    for (const auto& [name, value] : given) {
        const QByteArray bytes = value.trimmed().toUtf8();
        // Values are trimmed before the test, so one of blanks only is left out.
        if (bytes.isEmpty() || bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0'))
            continue;
        fields.append({name, bytes});
    }
    return fields;
}

} // namespace RequestFields
