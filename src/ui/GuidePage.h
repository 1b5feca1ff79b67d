#pragma once

#include <QWidget>

// The Guide page: a painted picture of the road from the browser through
// Tarvolo's capture proxy, and how to point a browser at it.
class GuidePage : public QWidget
{
    Q_OBJECT
public:
    explicit GuidePage(QWidget* parent = nullptr);
    // "127.0.0.1:8849" and the like.
    void setProxyAddress(const QString& address);
    // "Watching sites containing: ollisk." and the like.
    void setWatchedSites(const QString& text);
    QString watchedSites() const { return m_sites; }
    // Whether every text of the drawing fits the shape it is drawn in, and
    // the ones that do not.
    bool TextsFit() const { return TextsThatDoNotFit().isEmpty(); }
    QStringList TextsThatDoNotFit() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Box
    {
        QRectF shape;
        QRectF text; // where its caption goes
        QString glyph;
        QString caption;
    };
    QList<Box> boxes() const;
    QFont captionFont() const;
    QString steps() const;
    QRectF stepsRect() const;

    QString m_address;
    QString m_sites;
};
