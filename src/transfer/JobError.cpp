/*
 * Turns a JobError into the sentence the user sees. The engine's own detail is used when there is
 * one; otherwise each kind has a fixed wording, with the HTTP status filled in for HttpStatus.
 */
#include "JobError.h"

using namespace Qt::StringLiterals;

QString JobError::describe() const
{
    // A non-empty detail wins over the kind, even for None. An empty detail falls through to the
    // stock wording of the kind.
    if (!detail.isEmpty())
        return detail;
    switch (kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::Network:
        return u"the network connection failed"_s;
    case ErrorKind::NoSuchHost:
        return u"host not found"_s;
    case ErrorKind::Timeout:
        return u"timed out"_s;
    case ErrorKind::HttpStatus:
        return u"HTTP %1"_s.arg(httpStatus);
    case ErrorKind::Tls:
        return u"TLS error"_s;
    case ErrorKind::BadUrl:
        return u"not an http or https URL"_s;
    case ErrorKind::Redirects:
        return u"too many redirects"_s;
    case ErrorKind::DiskFull:
        return u"disk full"_s;
    case ErrorKind::WriteFailed:
        return u"cannot write the file"_s;
    case ErrorKind::FileGone:
        return u"the file was deleted or moved"_s;
    case ErrorKind::InputGone:
        return u"the input file is gone"_s;
    case ErrorKind::ConverterMissing:
        return u"Unable to locate avformat.dll"_s;
    case ErrorKind::ConverterFailed:
        return u"the converter failed"_s;
    case ErrorKind::Cancelled:
        return u"stopped"_s;
    case ErrorKind::BadStream:
        return u"the stream cannot be read"_s;
    case ErrorKind::Protected:
        return u"Protected stream: cannot be saved"_s;
    }
    // Reached only for a value outside the enumerators, such as an ErrorKind cast from an int,
    // which then reads as no error.
    return {};
}
