/*
 * Reads and writes single keys of an INI-style file while leaving every other line as it was. read
 * and write first store the section, key and fallback in members, then Value or setValue opens the
 * file afresh, splits it into raw byte lines and uses locate to find the first section of that
 * name and the first matching key inside it, ignoring case in both. Values are escaped so that
 * line breaks fit on one line, and a write goes through QSaveFile, replacing the file whole or not
 * at all. The outcome of the last write is kept in m_lastReturnCode and m_lastError, which write
 * reports through Success.
 */
#include "cInifile.h"

#include <QFile>
#include <QSaveFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The file is handled as raw lines of bytes so that lines other than the one
// being written come back byte for byte, whatever their encoding.
struct IniLines
{
    QList<QByteArray> lines; // without their line ends
    QByteArray eol = "\n";
    bool endsWithEol = true;
};

IniLines splitLines(const QByteArray& data)
{
    IniLines result;
    // One "\r\n" anywhere makes "\r\n" the line end used when the lines are joined again.
    if (data.contains("\r\n"))
        result.eol = "\r\n";
    if (data.isEmpty())
        return result;
    // split leaves an empty last element after a final "\n", which is dropped and remembered:
    // "a\nb\n" gives ["a", "b"] with endsWithEol set, so the rewrite ends the same way.
    result.endsWithEol = data.endsWith('\n');
    result.lines = data.split('\n');
    if (result.endsWithEol)
        result.lines.removeLast();
    for (QByteArray& line : result.lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return result;
}

std::optional<QString> sectionName(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    // "[ Download ] ;x" gives "Download"; anything after "]" is ignored.
    return QString::fromUtf8(trimmed.mid(1, close - 1)).trimmed();
}

bool isComment(const QByteArray& trimmed)
{
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first line of the key in the section, and the index after the
// section's last non-blank line (where a new key goes), or -1 for a missing
// section.
struct Location
{
    qsizetype keyLine = -1;
    qsizetype sectionEnd = -1;
};

Location locate(const IniLines& ini, const QString& section, const QString& key)
{
    Location where;
    bool inSection = false;
    for (qsizetype i = 0; i < ini.lines.size(); ++i) {
        const QByteArray& line = ini.lines.at(i);
        if (const auto name = sectionName(line)) {
            if (inSection)
                break; // the first matching section is the one used
            inSection = sameName(*name, section);
            if (inSection)
                where.sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        where.sectionEnd = i + 1;
        if (isComment(trimmed))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        // Only the first line of a key counts; later duplicates are neither read nor changed.
        if (where.keyLine < 0 && sameName(QString::fromUtf8(line.left(eq)).trimmed(), key))
            where.keyLine = i;
    }
    return where;
}

} // namespace

QString cInifile::encodeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\n') {
            out += u"\\n"_s;
        } else if (c == u'\r') {
            out += u"\\r"_s;
        } else if (c == u'\\') {
            const QChar next = i + 1 < value.size() ? value.at(i + 1) : QChar();
            const bool ambiguous = next == u'n' || next == u'r' || next == u'\\' ||
                                   next == u'\n' || next == u'\r';
            out += ambiguous ? u"\\\\"_s : u"\\"_s;
        } else {
            out += c;
        }
    }
    return out;
}

QString cInifile::decodeValue(const QString& stored)
{
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QChar c = stored.at(i);
        // A backslash before any other character, or at the very end, is kept as it is.
        if (c == u'\\' && i + 1 < stored.size()) {
            const QChar next = stored.at(i + 1);
            if (next == u'n' || next == u'r' || next == u'\\') {
                out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : QChar(u'\\');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString cInifile::Value() const
{
    QFile file(m_path);
    // A missing file or key gives the default, cut to MaxValueLength like a stored value.
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return m_default.left(MaxValueLength);
    const IniLines ini = splitLines(file.readAll());
    const Location where = locate(ini, m_section, m_key);
    if (where.keyLine < 0)
        return m_default.left(MaxValueLength);
    const QByteArray& line = ini.lines.at(where.keyLine);
    // Everything after the first "=" is the value, so a value may itself hold "="; blanks around
    // it are trimmed.
    const QString stored = QString::fromUtf8(line.mid(line.indexOf('=') + 1)).trimmed();
    return decodeValue(stored).left(MaxValueLength);
}

void cInifile::setValue(const QString& value)
{
    m_lastReturnCode = 0;
    m_lastError.clear();
    if (m_path.isEmpty() || m_section.isEmpty() || m_key.isEmpty()) {
        m_lastError = u"no settings file, section or key given"_s;
        return;
    }

    QString clean = value;
    clean.remove(QChar(0));
    const QByteArray newLine = m_key.toUtf8() + '=' + encodeValue(clean).toUtf8();

    QFile current(m_path);
    QByteArray data;
    // A missing file starts from no data, so the first write creates the file with the section and
    // key.
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly)) {
            m_lastError = u"cannot read %1: %2"_s.arg(m_path, current.errorString());
            return;
        }
        data = current.readAll();
        current.close();
    }

    IniLines ini = splitLines(data);
    const Location where = locate(ini, m_section, m_key);
    if (where.keyLine >= 0) {
        // Keep the key's own spelling and spacing in front of "=".
        const QByteArray& old = ini.lines.at(where.keyLine);
        // Only the text after "=" is replaced, so the key's spelling and the spacing before "="
        // stay as they were.
        ini.lines[where.keyLine] = old.left(old.indexOf('=') + 1) + encodeValue(clean).toUtf8();
    } else if (where.sectionEnd >= 0) {
        ini.lines.insert(where.sectionEnd, newLine);
    } else {
        // A new section at the end is kept apart from earlier text by one blank line.
        if (!ini.lines.isEmpty() && !ini.lines.constLast().trimmed().isEmpty())
            ini.lines.append(QByteArray());
        ini.lines.append('[' + m_section.toUtf8() + ']');
        ini.lines.append(newLine);
        ini.endsWithEol = true;
    }

    QByteArray out = ini.lines.join(ini.eol);
    if (ini.endsWithEol)
        out += ini.eol;

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = u"cannot write %1: %2"_s.arg(m_path, file.errorString());
        return;
    }
    // On a short write or a failed commit, cancelWriting drops the temporary file, the old file
    // stays as it was, and m_lastReturnCode stays 0.
    if (file.write(out) != out.size() || !file.commit()) {
        m_lastError = u"cannot write %1: %2"_s.arg(m_path, file.errorString());
        file.cancelWriting();
        return;
    }
    m_lastReturnCode = 1;
}

QString cInifile::read(const QString& section, const QString& key, const QString& fallback)
{
    m_section = section;
    m_key = key;
    m_default = fallback;
    return Value();
}

bool cInifile::write(const QString& section, const QString& key, const QString& value)
{
    m_section = section;
    m_key = key;
    setValue(value);
    return Success();
}
