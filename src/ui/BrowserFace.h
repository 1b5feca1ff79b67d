#pragma once

#include "detection/BrowserLink.h"
#include "detection/FoundMedia.h"

#include <QHash>
#include <QObject>
#include <QTimer>

class frmMain;
class frmDownload;
struct StreamOffer;
struct ProbeInfo;

// What the browser's extension asks, on the program's side: it turns the
// asks that come through the core's browser link into the usual dialogs,
// into jobs queued with the dialog's defaults ("Quick download"), and into
// downloads taken over from the browser, answered at once; and it marks the
// media found with what the job list holds of them. (The core tells every
// connected browser the media found and the take-over settings.)
class BrowserFace : public QObject
{
    Q_OBJECT
public:
    explicit BrowserFace(frmMain* main);

    BrowserLink* link() const { return m_link; }

Q_SIGNALS:
    // A browser download was taken over (its job), or refused (empty key).
    void TookOver(const QString& key, const QString& url, const QString& reason);

private:
    void asked(int peer, const BrowserMessages::Ask& ask);
    void takeOver(int peer, const BrowserMessages::Ask& ask);
    // Queues through a dialog that is never shown, as its Download command
    // would; the job's key.
    QString queue(frmDownload* dialog);
    void quickFile(const QString& url, qint64 size, const ProbeInfo& info);
    void quickStream(const StreamOffer& offer, const RequestFields::Fields& fields);
    void remark();

    frmMain* m_main;
    BrowserLink* m_link;
    QHash<QString, FoundMedia::Mark> m_marks; // by URL, of the job list
    QTimer m_remark;
};
