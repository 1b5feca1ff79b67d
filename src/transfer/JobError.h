#pragma once

#include <QString>

// Why a job did not finish, as one kind with the details that go with it.
// The scheduler and the engines report failures only in this form; one
// function words it for the user, and RetryPolicy alone judges from the kind
// whether trying again may help (never from the wording).
enum class ErrorKind {
    None,
    Network,          // refused, reset, closed early
    NoSuchHost,       // the name does not resolve
    Timeout,          // no byte for the inactivity time
    HttpStatus,       // the server answered 4xx/5xx
    Tls,              // certificate or handshake
    BadUrl,           // not an http(s) URL
    Redirects,        // too many, or https to http
    DiskFull,
    WriteFailed,      // any other file error
    FileGone,         // the file or its folder went away mid-way
    InputGone,        // a conversion's input no longer exists
    ConverterMissing, // avformat.dll is not in the program's folder
    ConverterFailed,  // the converter ended with an error or crashed
    Cancelled,        // the user stopped it
    BadStream,        // a playlist or manifest that cannot be read or changed under us
    Protected,        // a stream under DRM
    Last = Protected,
};

struct JobError
{
    ErrorKind kind = ErrorKind::None;
    int httpStatus = 0;
    QString detail; // what happened, in the engine's words

    bool isError() const { return kind != ErrorKind::None; }
    // The sentence the user sees (a failed row's tool tip).
    QString describe() const;

    static JobError make(ErrorKind kind, const QString& detail, int httpStatus = 0)
    {
        return {kind, httpStatus, detail};
    }
};

#include <QMetaType>
Q_DECLARE_METATYPE(JobError)
