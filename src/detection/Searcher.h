#pragma once

#include <QString>
#include <QStringView>

// Case-sensitive substring search for a short needle that is searched in
// very many texts (every captured head).
class Searcher
{
public:
    Searcher() = default;
    explicit Searcher(const QString& needle) : m_needle(needle) {}

    const QString& needle() const { return m_needle; }

    bool in(QStringView text) const
    {
        const qsizetype n = m_needle.size();
        if (n == 0)
            return true;
        // Jump between occurrences of the needle's last character with the
        // vectorised character search, then compare the rest.
        const QChar last = m_needle.back();
        const QStringView head = QStringView(m_needle).first(n - 1);
        for (qsizetype at = text.indexOf(last, n - 1); at >= 0; at = text.indexOf(last, at + 1)) {
            if (text.sliced(at - (n - 1), n - 1) == head)
                return true;
        }
        return false;
    }

private:
    QString m_needle;
};
