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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_address;
    QString m_sites;
};
