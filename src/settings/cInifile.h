#pragma once

#include <QString>

// Reads and writes one value at a time in an INI file. Nothing is cached:
// every read opens the file, every write rewrites it, so two instances on the
// same file see each other's writes at once.
//
// Section and key names match without regard to case; key names may hold
// spaces. A write changes only the line of its key (or adds the key or the
// section) and keeps every other byte of the file, and it replaces the file
// atomically (temporary file in the same folder, then rename), so a crash or
// a full disk never leaves a half-written settings file.
//
// A value with line breaks is stored on one line: a line feed as "\n", a
// carriage return as "\r", and a backslash that would otherwise be read as
// the start of such a pair as "\\". Any other backslash is stored as it is,
// so ordinary paths read the same in any INI reader.
class cInifile
{
public:
    // Longest value a read returns; longer stored values are cut.
    static constexpr int MaxValueLength = 254;

    QString Path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    QString Section() const { return m_section; }
    void setSection(const QString& section) { m_section = section; }
    QString Key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    QString Default() const { return m_default; }
    void setDefault(const QString& value) { m_default = value; }

    // The current key's text in the current section, or Default when the file,
    // section or key is missing.
    QString Value() const;
    // Stores the text (NUL characters removed) under the current key.
    void setValue(const QString& value);

    // Result of the last write: 0 when it failed.
    int LastReturnCode() const { return m_lastReturnCode; }
    bool Success() const { return m_lastReturnCode != 0; }
    // Why the last write failed, for the user.
    QString LastError() const { return m_lastError; }

    // Conveniences that set Section and Key first.
    QString read(const QString& section, const QString& key, const QString& fallback = {});
    bool write(const QString& section, const QString& key, const QString& value);

    static QString encodeValue(const QString& value);
    static QString decodeValue(const QString& stored);

private:
    QString m_path;
    QString m_section;
    QString m_key;
    QString m_default;
    int m_lastReturnCode = 1;
    QString m_lastError;
};
