#pragma once

#include "RequestFields.h"
#include "streams/FrameGrab.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The media recognised in this run, as the browser's face lists it: each
// file and each stream once (never a piece of a stream), offered or not,
// with what Tarvolo knows of it and whether a job of it is queued or saved.
// At most MaxItems are kept, the oldest going first; the request fields of
// each item stay in memory only and are never handed to anybody.
class FoundMedia : public QObject
{
    Q_OBJECT
public:
    enum class Mark { None, Queued, Saved };
    Q_ENUM(Mark)

    struct Item
    {
        QString url;
        bool stream = false;
        QString name;   // proposed, with extension
        QString format; // "MP4", "HLS", "DASH", ...
        qint64 size = -1; // bytes; -1 when unknown
        bool approx = false; // the size of a stream is an estimate
        bool live = false;
        double duration = 0; // a stream's length in seconds; 0 when unknown
        QStringList qualities; // of a stream, best first
        QString note;          // why it was not offered, or empty
        bool canDownload = true; // false for a protected stream
        Mark mark = Mark::None;
        RequestFields::Fields fields;
        FrameSource sample; // a stream's first segment, where its frame is taken from
        QByteArray frame;   // a small JPEG of the video, once taken; in memory only
    };
    static constexpr int MaxItems = 200;

    explicit FoundMedia(QObject* parent = nullptr);

    // Adds an item, or updates the one of its URL (an offer after a "not
    // offered" clears the note; an unknown size never replaces a known one).
    void Found(Item item);
    // Drops the items that turned out to be pieces of a stream.
    void Forget(const std::function<bool(const QString& url)>& isPiece);

    // Tells what a job of a URL is; Remark asks again for every item.
    void setMarker(std::function<Mark(const QString& url)> marker) { m_marker = std::move(marker); }
    void Remark();
    // The item's frame has been taken.
    void setFrame(const QString& url, const QByteArray& jpeg);

    const Item* find(const QString& url) const;
    const QList<Item>& items() const { return m_items; }

Q_SIGNALS:
    void Changed(const FoundMedia::Item& item);
    void Gone(const QString& url);

private:
    QList<Item> m_items;
    std::function<Mark(const QString&)> m_marker;
};
