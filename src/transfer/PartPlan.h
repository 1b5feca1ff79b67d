#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The bookkeeping of one transfer in parts, without any I/O: the ranges no
// connection fetches yet, the parts running (each under the id it was
// started with) and how far each got, and how many connections the server
// allows. DownloaderIII asks it what to fetch next and tells it what
// arrived and how each part ended; it only does the sending.
//
// A free connection takes over half of the largest part still running, so
// a slow connection never holds up the end. A server that refuses a part
// while others run allows one fewer than were in use; one that then sends
// on more connections than that allows those.
class PartPlan
{
public:
    using Range = QPair<qint64, qint64>; // [from, to)
    using Ranges = QList<Range>;
    // A part is not split below this.
    static constexpr qint64 MinPart = 256 * 1024;
    // No transfer uses more connections than this.
    static constexpr int MostConnections = 16;

    struct Part
    {
        int id = 0;
        qint64 pos = 0; // the next byte this part writes
        qint64 end = 0; // one past its last byte
        bool checked = false; // its answer proved to be the part asked for
    };

    // Forgets everything (a new transfer).
    void clear();
    qint64 size() const { return m_size; }

    // Splits a file of size bytes from `at` on over up to `connections`
    // parts of at least MinPart. The first part runs already (on the answer
    // that showed the file may be split); its id is returned.
    int split(qint64 size, qint64 at, int connections);
    // A .part of size bytes whose done ranges are in it: the rest waits.
    void resume(qint64 size, const Ranges& done);

    // How many parts may run now: the connections wanted, within the
    // server's limit.
    int allowed(int connections) const { return qMin(connections, m_serverLimit); }
    bool hasWaiting() const { return !m_waiting.isEmpty(); }
    int running() const { return int(m_parts.size()); }
    // Parts whose answers proved to be the parts asked for, but the one given.
    int working(int except = -1) const;
    // The first waiting range becomes a running part.
    Part start();
    const Part* part(int id) const;
    // Bytes of a part's answer arrived: how many of them the part takes (none
    // past its end).
    qint64 wrote(int id, qint64 bytes);
    bool isDone(int id) const;
    // The part's answer is the part asked for.
    void check(int id);
    // The part stops running; what it did not fetch waits again, first in line.
    void end(int id);
    // The server refused the part while others worked: it allows one fewer
    // than were running. The part ends.
    void refused(int id);
    // With no range waiting, the largest running part with at least two
    // MinPart left gives its second half to the next connection.
    bool steal();

    int serverLimit() const { return m_serverLimit; }
    // "The server allowed N connections." once the server refused one.
    QString limitNote() const;

    // The ranges in the file: everything that neither waits nor lies ahead
    // of a running part.
    Ranges done() const;
    // Bytes that still wait or lie ahead of a running part.
    qint64 missing() const;
    // Every byte is in the file.
    bool complete() const { return m_waiting.isEmpty() && m_parts.isEmpty(); }
    const Ranges& waiting() const { return m_waiting; }
    const QList<Part>& parts() const { return m_parts; }

private:
    Part* find(int id);

    qint64 m_size = 0;
    Ranges m_waiting;
    QList<Part> m_parts;
    int m_nextId = 1;
    int m_serverLimit = MostConnections;
    bool m_limited = false;
};
