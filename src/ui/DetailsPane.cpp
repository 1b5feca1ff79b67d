/*
 * Shows one job's details. A speed graph covers the recent seconds with a dashed limit line, and a
 * bar maps each part of the file as done, fetching, retried or waiting. A text block gives the
 * address, referrer, connections and latest retries. DetailsPane lays these out beside a frame
 * picture. showDetails() hands one JobDetails to the graph and the bar, whose show() methods
 * repaint only when something changed.
 */
#include "DetailsPane.h"

#include "FramePicture.h"
#include "jobs/JobStates.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// 160 by 90 pixels, a 16:9 frame.
constexpr int FrameWidth = 160;
constexpr int FrameHeight = 90;
const QColor Ink(0x1f, 0x29, 0x33);
const QColor Faint(0x52, 0x60, 0x6d);

} // namespace

// ---- the speed graph ----

SpeedGraph::SpeedGraph(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"speedGraph"_s);
    setAccessibleName(u"Speed"_s);
    setMinimumSize(200, 60);
    // Opaque painting holds because paintEvent fills the whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SpeedGraph::show(const QList<qint64>& speeds, qint64 limit)
{
    // Identical data skips both the repaint and the accessible-description update.
    if (speeds == m_speeds && limit == m_limit)
        return;
    m_speeds = speeds;
    m_limit = limit;
    setAccessibleDescription(Describe(speeds, limit));
    update();
}

QString SpeedGraph::Describe(const QList<qint64>& speeds, qint64 limit)
{
    QString text;
    if (speeds.isEmpty()) {
        text = u"No speed measured yet."_s;
    } else {
        const qint64 most = *std::max_element(speeds.cbegin(), speeds.cend());
        // Minutes are the sample count rounded up to whole minutes, at least 1: 61 samples give 2,
        // 0 to 60 give 1.
        const int minutes = std::max(1, int((speeds.size() + 59) / 60));
        text = u"Speed now %1, at most %2 in the last %3 minute%4."_s.arg(JobStates::RateText(speeds.last()),
                                                                         JobStates::RateText(most))
                   .arg(minutes)
                   .arg(minutes == 1 ? u""_s : u"s"_s);
    }
    if (limit > 0)
        text += u" Limit %1."_s.arg(JobStates::RateText(limit));
    return text;
}

void SpeedGraph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(0xd9, 0xe2, 0xec));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // The 16-pixel top inset leaves room for the text row drawn between y 1 and 15.
    const QRectF plot = QRectF(rect()).adjusted(2, 16, -2, -2);
    const qint64 most = m_speeds.isEmpty() ? 0 : *std::max_element(m_speeds.cbegin(), m_speeds.cend());
    // The top is 1.15 times the largest of the peak, the limit and 1, so neither touches the edge.
    // The 1 avoids dividing by zero when every speed is 0. With a peak of 1000 and a limit of
    // 2000, the top is 2300.
    const double top = std::max<double>({double(most), double(m_limit), 1.0}) * 1.15;
    const auto yOf = [&](double value) { return plot.bottom() - value / top * plot.height(); };
    // The seconds measured, newest at the right: half a minute at least, at
    // most the last five minutes.
    const qsizetype window = std::clamp<qsizetype>(m_speeds.size(), 30, JobDetails::SpeedSeconds);
    // With fewer than 30 samples the spacing stays as for 30, so the line grows in from the right.
    // For 10 samples, step is width/29 and x0 is 9 steps left of the right edge.
    const double step = plot.width() / double(window - 1);
    const double x0 = plot.right() - step * double(m_speeds.size() - 1);
    if (!m_speeds.isEmpty()) {
        QPainterPath line;
        QPainterPath area;
        // The area starts and ends on the baseline so it can be filled under the line.
        area.moveTo(x0, plot.bottom());
        for (qsizetype i = 0; i < m_speeds.size(); ++i) {
            const QPointF at(x0 + step * double(i), yOf(double(m_speeds.at(i))));
            i == 0 ? line.moveTo(at) : line.lineTo(at);
            area.lineTo(at);
        }
        area.lineTo(plot.right(), plot.bottom());
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(area, QColor(0x2f, 0x80, 0xd0, 50));
        p.setPen(QPen(QColor(0x2f, 0x80, 0xd0), 1.5));
        p.drawPath(line);
    }
    if (m_limit > 0) {
        // The limit line is dashed and spans the full plot width.
        p.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 1, Qt::DashLine));
        p.drawLine(QPointF(plot.left(), yOf(double(m_limit))), QPointF(plot.right(), yOf(double(m_limit))));
    }
    p.setPen(Faint);
    QFont small = font();
    small.setPointSizeF(7.5);
    p.setFont(small);
    const QString now = m_speeds.isEmpty() ? u"Speed"_s : u"Speed: "_s + JobStates::RateText(m_speeds.last());
    p.drawText(QRectF(4, 1, width() - 8, 14), Qt::AlignLeft | Qt::AlignVCenter, now);
    if (m_limit > 0)
        p.drawText(QRectF(4, 1, width() - 8, 14), Qt::AlignRight | Qt::AlignVCenter,
                   u"limit "_s + JobStates::RateText(m_limit));
}

// ---- the map of the file ----

MapBar::MapBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"mapBar"_s);
    setAccessibleName(u"Map of the file"_s);
    setFixedHeight(16);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MapBar::show(const TransferMap& map)
{
    // Both the spans and the text are compared, so only a real change repaints.
    if (map.spans() == m_map.spans() && map.text() == m_map.text())
        return;
    m_map = map;
    setAccessibleDescription(map.text());
    update();
}

QColor MapBar::ColourOf(TransferMap::State state, int connection)
{
    switch (state) {
    case TransferMap::State::Done:
        return QColor(0x2f, 0x9e, 0x44);
    case TransferMap::State::Fetching: {
        // Blues that tell neighbouring connections apart.
        static const QColor shades[] = {QColor(0x1c, 0x5d, 0x99), QColor(0x2f, 0x80, 0xd0), QColor(0x18, 0x4a, 0x7a),
                                        QColor(0x4a, 0x98, 0xe0)};
        // Connections cycle through four blues by absolute value: 5 takes shade 1 and -2 takes
        // shade 2.
        return shades[qAbs(connection) % 4];
    }
    case TransferMap::State::Retried:
        return QColor(0xe6, 0x7e, 0x22);
    case TransferMap::State::Waiting:
        break;
    }
    // Waiting, and any state not listed, is grey.
    return QColor(0xd9, 0xe2, 0xec);
}

void MapBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // At least one cell, so a very narrow bar still divides without error.
    const int cells = std::max(1, width() / CellWidth);
    const QList<TransferMap::State> states = m_map.cells(cells);
    // An empty map fills the whole bar grey.
    if (states.isEmpty()) {
        p.fillRect(rect(), ColourOf(TransferMap::State::Waiting, 0));
        return;
    }
    // Each fetching cell in the colour of the connection that has most of it.
    const QList<TransferMap::Span>& spans = m_map.spans();
    // Each cell covers per bytes starting at first + i·per. The cursor at only moves forward, so
    // spans are walked once in order across the cells.
    const double first = double(spans.first().from);
    const double per = double(m_map.total()) / cells;
    qsizetype at = 0;
    for (int i = 0; i < cells; ++i) {
        int connection = 0;
        if (states.at(i) == TransferMap::State::Fetching) {
            const double from = first + i * per;
            // Spans that end at or before the cell's start are skipped for good.
            while (at < spans.size() && double(spans.at(at).to) <= from)
                ++at;
            // The cell takes the connection of the first fetching span that overlaps it;
            // connection stays 0 when none does.
            for (qsizetype s = at; s < spans.size() && double(spans.at(s).from) < from + per; ++s)
                if (spans.at(s).state == TransferMap::State::Fetching) {
                    connection = spans.at(s).connection;
                    break;
                }
        }
        // One pixel less than CellWidth leaves a white gap between cells.
        p.fillRect(QRect(i * CellWidth, 0, CellWidth - 1, height()), ColourOf(states.at(i), connection));
    }
}

// ---- the pane ----

DetailsPane::DetailsPane(QWidget* parent) : QFrame(parent)
{
    setObjectName(u"detailsPane"_s);
    setAccessibleName(u"Details of the job"_s);
    setStyleSheet(u"#detailsPane { background: #f5f7fa; border-top: 1px solid #d9e2ec; }"_s);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    lblFrame = new QLabel(this);
    lblFrame->setObjectName(u"detailsFrame"_s);
    lblFrame->setFixedSize(FrameWidth, FrameHeight);
    MakeFrameLabel(lblFrame, 22);
    graph = new SpeedGraph(this);
    map = new MapBar(this);
    lblMap = new QLabel(this);
    lblMap->setObjectName(u"detailsMapText"_s);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName(u"detailsInfo"_s);
    lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblInfo->setWordWrap(true);
    lblInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain text shows addresses literally, and they can be selected for copying.
    lblInfo->setTextFormat(Qt::PlainText);
    for (QLabel* label : {lblMap, lblInfo})
        label->setStyleSheet(u"QLabel { color: #1f2933; background: transparent; }"_s);
    // The frame spans three rows on the left, the info spans three rows on the right, and the
    // middle column stacks the graph, the map bar and its text.
    grid->addWidget(lblFrame, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(graph, 0, 1);
    grid->addWidget(map, 1, 1);
    grid->addWidget(lblMap, 2, 1, Qt::AlignTop);
    grid->addWidget(lblInfo, 0, 2, 3, 1);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 4);
    grid->setRowStretch(0, 1);
    showDetails({});
    // The counter is reset after the empty first showDetails(), so it counts only later calls.
    m_redraws = 0;
    showFrame({});
}

void DetailsPane::showDetails(const JobDetails& details)
{
    ++m_redraws;
    m_key = details.key;
    graph->show(details.speeds, details.limit);
    map->show(details.map);
    lblMap->setText(details.map.text());
    QStringList lines;
    if (!details.address.isEmpty())
        lines << u"Address: "_s + details.address;
    if (!details.referer.isEmpty())
        lines << u"Found on: "_s + details.referer;
    // A negative count leaves the line out.
    if (details.connections >= 0)
        lines << u"Connections open: %1."_s.arg(details.connections);
    if (details.retries.isEmpty()) {
        lines << u"Tried again: never."_s;
    } else {
        lines << u"Tried again %1 time%2:"_s.arg(details.retries.size()).arg(details.retries.size() == 1 ? u""_s : u"s"_s);
        // The newest first: the reason that matters now.
        for (qsizetype i = details.retries.size() - 1; i >= 0 && i >= details.retries.size() - 3; --i)
            lines << u"  "_s + details.retries.at(i);
    }
    lblInfo->setText(lines.join(u'\n'));
    lblInfo->setAccessibleName(u"Where it comes from"_s);
}

void DetailsPane::showFrame(const QByteArray& jpeg)
{
    // When ShowFramePicture reports failure, the label falls back to the video sign.
    if (ShowFramePicture(lblFrame, jpeg))
        return;
    ShowVideoSign(lblFrame);
    lblFrame->setAccessibleDescription(u"No frame of this video."_s);
}
