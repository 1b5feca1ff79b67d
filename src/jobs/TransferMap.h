#pragma once

#include "Job.h"

#include <QList>
#include <QString>

// Which part of a job's file is in which state, as its last progress report
// says: the bytes of a download (done, being fetched by a connection,
// waiting) or the video segments of a stream (done, in flight, failed and
// tried again, waiting). The details pane draws it and reads its text.
class TransferMap
{
public:
    enum class Kind { Parts, Segments };
    enum class State { Waiting, Done, Fetching, Retried };
    struct Span
    {
        qint64 from = 0;
        qint64 to = 0; // one past the last unit
        State state = State::Waiting;
        int connection = 0; // of a Fetching span
        bool operator==(const Span&) const = default;
    };

    TransferMap() = default;
    // The map of a report; empty where the report does not say the whole.
    static TransferMap Of(const Job::Progress& progress, Kind kind);

    Kind kind() const { return m_kind; }
    bool isEmpty() const { return m_spans.isEmpty(); }
    // The whole, in order, without gaps: neighbours of one state and
    // connection are one span.
    const QList<Span>& spans() const { return m_spans; }
    // The state each of n equal cells shows: any fetching unit shows, then
    // any tried again, else what most of the cell is.
    QList<State> cells(int n) const;
    // Units in a state.
    qint64 count(State state) const;
    qint64 total() const;
    // Parts or segments being fetched now.
    int fetching() const { return m_fetching; }
    // What the picture shows, in a sentence: "Parts: 62 % done, 8 being
    // fetched." or "Segments: 6 of 8 done, 2 being fetched, 1 tried again."
    QString text() const;

private:
    // Sets the state of [from, to) where allowed says the old state may change.
    void paint(qint64 from, qint64 to, State state, int connection, bool (*allowed)(State));

    Kind m_kind = Kind::Parts;
    QList<Span> m_spans;
    int m_fetching = 0;
    int m_retried = 0;
};
