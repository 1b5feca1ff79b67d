#pragma once

#include "jobs/JobDetails.h"

#include <QFrame>
#include <QWidget>

class QLabel;

// The speed of the last minutes as a line, the speed limit as a dashed
// line where one holds; what it shows is also its accessible description.
class SpeedGraph : public QWidget
{
    Q_OBJECT
public:
    explicit SpeedGraph(QWidget* parent = nullptr);
    void show(const QList<qint64>& speeds, qint64 limit);
    // "Speed now 2.10 MB/s, at most 3.00 MB/s in the last 5 minutes; limit 1.00 MB/s."
    static QString Describe(const QList<qint64>& speeds, qint64 limit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qint64> m_speeds;
    qint64 m_limit = 0;
};

// The map of the file: a row of cells, each in the colour of the state of
// the part of the file (or of the stream's segments) it stands for; its
// accessible description is the map's sentence.
class MapBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int CellWidth = 4;
    explicit MapBar(QWidget* parent = nullptr);
    void show(const TransferMap& map);
    // The colour of a state; a connection's parts each in a shade of their own.
    static QColor ColourOf(TransferMap::State state, int connection);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TransferMap m_map;
};

// The details of the job selected in the list, below it: a frame of the
// video, the speed graph, the map of the file, the address and page it came
// from (never a cookie), the connections open and the tries again with
// their reasons. It shows what it is given; it reads no job itself.
class DetailsPane : public QFrame
{
    Q_OBJECT
public:
    explicit DetailsPane(QWidget* parent = nullptr);

    void showDetails(const JobDetails& details);
    // A JPEG of the video, or empty for the sign of a video.
    void showFrame(const QByteArray& jpeg);
    QString key() const { return m_key; }
    // Times the pictures were drawn anew, for the cost of the pane.
    int redraws() const { return m_redraws; }

    QLabel* lblFrame = nullptr;
    SpeedGraph* graph = nullptr;
    MapBar* map = nullptr;
    QLabel* lblMap = nullptr;
    QLabel* lblInfo = nullptr;

private:
    QString m_key;
    int m_redraws = 0;
};
