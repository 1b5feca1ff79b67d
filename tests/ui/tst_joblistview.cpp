// The job list's Status cell as it is drawn: a bar behind the model's text,
// in the row state's colour, as far as the job has come.
#include "jobs/JobListModel.h"
#include "ui/JobListView.h"

#include <QApplication>
#include <QImage>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_JobListView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void barBehindTheText_data();
    void barBehindTheText();
};

void tst_JobListView::barBehindTheText_data()
{
    QTest::addColumn<JobState>("state");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("bar");     // JobListModel::Bar
    QTest::addColumn<int>("reaches"); // percent of the cell filled
    QTest::newRow("downloading") << JobState::Downloading << 40 << int(JobListModel::BarRunning) << 40;
    QTest::newRow("converting") << JobState::Converting << 70 << int(JobListModel::BarRunning) << 70;
    QTest::newRow("waiting to try again") << JobState::Retrying << 30 << int(JobListModel::BarWaiting) << 30;
    QTest::newRow("pending") << JobState::Pending << 0 << int(JobListModel::BarWaiting) << 0;
    QTest::newRow("failed where it stopped") << JobState::Failed << 60 << int(JobListModel::BarFailed) << 60;
    QTest::newRow("finished, whatever the last percent") << JobState::Finished << 97 << int(JobListModel::BarFinished)
                                                         << 100;
    QTest::newRow("cancelled: none") << JobState::Cancelled << 50 << int(JobListModel::BarNone) << 0;
}

void tst_JobListView::barBehindTheText()
{
    QFETCH(JobState, state);
    QFETCH(int, percent);
    QFETCH(int, bar);
    QFETCH(int, reaches);
    JobListModel model;
    JobRecord record;
    record.name = u"clip.mp4"_s;
    record.state = state;
    record.percent = percent;
    QVERIFY(model.AddRow(u"K"_s, record));
    const QModelIndex status = model.index(0, JobListModel::Status);
    QCOMPARE(status.data(JobListModel::BarRole).toInt(), bar);
    // The text is the row's own, whatever is drawn behind it.
    QCOMPARE(status.data(Qt::DisplayRole).toString(), model.Cell(u"K"_s, JobListModel::Status));

    JobListView view;
    view.setModel(&model);
    view.resize(900, 120);
    view.setColumnWidth(JobListModel::Status, 200);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    const QImage picture = view.viewport()->grab().toImage();
    const QRect cell = view.visualRect(status);
    // Sampled at mid-height near the top edge of the track, where no glyph is.
    const int y = cell.top() + 4;
    const auto at = [&](int percentOfWidth) {
        return picture.pixelColor(cell.left() + 2 + (cell.width() - 4) * percentOfWidth / 100, y);
    };
    const QColor inside = at(qMax(1, reaches / 2));
    const QColor beyond = at(qMin(99, reaches + (100 - reaches) / 2));
    if (bar == JobListModel::BarNone) {
        QCOMPARE(inside, beyond);
        QVERIFY(inside.saturation() < 20);
        return;
    }
    const QColor colour = StatusDelegate::ColourOf(bar);
    const auto hueNear = [&colour](const QColor& c) {
        return c.saturation() > 20 && qAbs(c.hsvHue() - colour.hsvHue()) <= 12;
    };
    if (reaches > 0)
        QVERIFY2(hueNear(inside), qPrintable(inside.name()));
    if (reaches < 100) {
        // The rest of the track is the same colour, lighter.
        QVERIFY2(hueNear(beyond), qPrintable(beyond.name()));
        if (reaches > 0)
            QVERIFY2(beyond.lightness() > inside.lightness(), qPrintable(inside.name() + u' ' + beyond.name()));
    }
}

QTEST_MAIN(tst_JobListView)
#include "tst_joblistview.moc"
