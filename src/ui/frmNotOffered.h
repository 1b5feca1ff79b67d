#pragma once

#include <QWidget>

class NotOfferedList;
class QLabel;
class QPushButton;
class QTableView;

// The "Not offered" window: the media-like requests of this run that
// brought no offer, newest first, each with its reason. "Offer it" (or a
// double-click) asks for the usual probe and dialog without the site,
// type and size rules. "Download the page with yt-dlp" hands the page the
// request came from (its Referer) to yt-dlp, for videos only it can read:
// a player's pieces, signed formats, a probe that failed.
class frmNotOffered : public QWidget
{
    Q_OBJECT
public:
    explicit frmNotOffered(NotOfferedList* list, QWidget* parent = nullptr);

    QTableView* tblNotOffered = nullptr;
    QPushButton* cmdOfferIt = nullptr;
    QPushButton* cmdYtdlp = nullptr;
    QPushButton* cmdClose = nullptr;
    QLabel* lblHint = nullptr;

Q_SIGNALS:
    void OfferIt(int row);
    void PageWithYtdlp(int row);

private:
    void offerSelected();
    // Offer it needs a row that an offer can come of: a protected stream cannot.
    void selectionChanged();

    NotOfferedList* m_list;
};
