// Every window and dialog, drawn as users see them: each text must stand out
// from what it is drawn on (WCAG contrast of at least 4.5:1, measured on the
// drawn pixels), and every caption must fit its control. CTest runs this at
// 1x and at 2x (QT_SCALE_FACTOR=2). With TARVOLO_SCREENSHOTS set to a folder,
// it also saves pictures of the main window, the new-download dialog and
// the Options dialog there (scripts/screenshot.sh runs it under Xvfb).

#include "Media.h"
#include "TestSupport.h"
#include "NullTray.h"
#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "ui/frmConvertnew.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "streams/StreamProbe.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"
#include "ui/GuidePage.h"
#include "ui/JobListView.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast between the background of a drawn text (its most common
// colour) and the text itself (the drawn colour that stands out most).
double drawnContrast(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(background, it.key()));
    return best;
}

QString describe(const QWidget* w)
{
    QString text = w->objectName();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    else if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    return QString::fromLatin1(w->metaObject()->className()) + u" \""_s + text.left(40) + u"\" in "_s +
           QString::fromLatin1(w->window()->metaObject()->className());
}

} // namespace

class tst_Readability : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyTextReadsAndFits();
    void toolTipsRead();
    void dropDownsRead();
    void menusRead();
    void jobListHeaderFits();
    void guideDrawingFitsAFiveDigitPort();

private:
    // Checks every label, check box, button and tab of a shown window.
    void audit(QWidget* window);
    void shoot(QWidget* window, const QString& name);

    QTemporaryDir m_dir;
    QString m_app;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    QStringList m_problems;
};

void tst_Readability::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_app = PrepareProgramHome(m_dir.path());
    QVERIFY(!m_app.isEmpty());
    QVERIFY(QFile::copy(QString::fromUtf8(qgetenv("TARVOLO_SOURCE_DIR")) + u"/resources/setting.ini"_s,
                        m_app + u"setting.ini"_s));
    QFile::setPermissions(m_app + u"setting.ini"_s, QFile::ReadOwner | QFile::WriteOwner);
    m_options = std::make_unique<frmOptions>(m_app, m_app + u"setting.ini"_s, m_dir.path());
    ChangeSettings(m_options->settings(), [this](Settings::Values& v) { v.downloadPath = m_dir.filePath(u"Downloads/"_s); });
    auto* bridge = new SnifferVC(m_app + u"Core.dll"_s, m_dir.filePath(u"ep.sock"_s));
    m_main = std::make_unique<frmMain>(m_options.get(), m_app, nullptr, bridge,
                                       new TaskBarIcon(std::make_unique<NullTray>()));
    QVERIFY(m_main->Load());
    m_main->tmrStart()->stop();
    // A few rows, one failed, as a user's list has them.
    JobScheduler::DownloadRequest request;
    request.url = u"http://127.0.0.1:1/film.mp4"_s;
    request.folder = m_dir.filePath(u"Downloads/"_s);
    request.fileName = u"A summer film.mp4"_s;
    request.sizeText = u"1.87MB"_s;
    m_main->scheduler()->AddDownload(request, false);
    m_main->ShowDownloadPage();
}

void tst_Readability::cleanupTestCase()
{
    m_main.reset();
    m_options.reset();
}

void tst_Readability::shoot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("TARVOLO_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s);
    window->grab().save(folder + u"/%1-%2x.png"_s.arg(name, scale));
}

void tst_Readability::audit(QWidget* window)
{
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QImage image = window->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const auto area = [window, ratio](QWidget* w, const QRect& local) {
        const QRect r(w->mapTo(window, local.topLeft()), local.size());
        return QRect(QPoint(int(r.left() * ratio), int(r.top() * ratio)), QSize(int(r.width() * ratio), int(r.height() * ratio)));
    };
    const auto check = [&](QWidget* w, const QString& text, int needed, int neededHeight) {
        // What is not on the screen now (a page underneath another) is looked at with its own page;
        // a window of its own (Get started, say) with its own window.
        if (w->window() != window || text.trimmed().isEmpty() || !w->isVisible() || w->visibleRegion().isEmpty())
            return;
        // A disabled control is exempt, as the contrast rules have it.
        const bool enabled = w->isEnabled();
        if (needed > w->width() || neededHeight > w->height())
            m_problems << u"clipped: %1 \"%2\" needs %3x%4, has %5x%6"_s.arg(describe(w), text).arg(needed).arg(neededHeight)
                              .arg(w->width()).arg(w->height());
        const double c = drawnContrast(image, area(w, w->rect()));
        if (enabled && c < 4.5)
            m_problems << u"hard to read: %1 \"%2\" contrast %3:1"_s.arg(describe(w), text).arg(c, 0, 'f', 2);
    };
    // A text that another control covers cannot be read either.
    const auto covered = [&](QWidget* w, int textWidth) {
        if (!w->isVisible() || !w->parentWidget() || w->window() != window)
            return;
        const QRect text(w->geometry().topLeft(), QSize(std::min(textWidth, w->width()), w->height()));
        for (QWidget* other : w->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const auto* empty = qobject_cast<QLabel*>(other);
            if (empty && empty->text().isEmpty() && empty->pixmap().isNull())
                continue; // a transparent handle or spacer draws nothing over it
            if (other != w && other->isVisible() && !other->isWindow() && other->geometry().intersects(text.adjusted(0, 2, 0, -2)))
                m_problems << u"covered: %1 by %2"_s.arg(describe(w), describe(other));
        }
    };
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->pixmap().isNull() || l->text().contains(u'<'))
            continue;
        if (!l->wordWrap() && !(l->alignment() & (Qt::AlignRight | Qt::AlignHCenter)) && !l->text().trimmed().isEmpty())
            covered(l, QFontMetrics(l->font()).horizontalAdvance(l->text()));
        const QFontMetrics m(l->font());
        if (l->wordWrap()) {
            check(l, l->text(), 0, l->heightForWidth(l->width()));
        } else {
            const QRect cr = l->contentsRect();
            const int extra = l->width() - cr.width() + 2 * l->margin() + l->indent() * 0;
            check(l, l->text(), m.horizontalAdvance(l->text()) + extra, m.height());
        }
    }
    for (QCheckBox* b : window->findChildren<QCheckBox*>()) {
        check(b, b->text(), b->sizeHint().width(), b->sizeHint().height() - 4);
        covered(b, b->sizeHint().width());
    }
    for (QPushButton* b : window->findChildren<QPushButton*>())
        check(b, b->text(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + 8, QFontMetrics(b->font()).height());
    for (QTabBar* t : window->findChildren<QTabBar*>()) {
        for (int i = 0; i < t->count(); ++i) {
            const QRect r = t->tabRect(i);
            if (QFontMetrics(t->font()).horizontalAdvance(t->tabText(i)) > r.width())
                m_problems << u"clipped: tab \"%1\""_s.arg(t->tabText(i));
        }
    }
}

void tst_Readability::everyTextReadsAndFits()
{
    // The main window on its two pages.
    m_main->show();
    audit(m_main.get());
    shoot(m_main.get(), u"main-window"_s);
    m_main->ShowGuidePage();
    audit(m_main.get());
    shoot(m_main.get(), u"guide"_s);
    m_main->ShowDownloadPage();

    // Get started, as a first start shows it, and the Not offered list.
    QVERIFY(m_main->getStarted());
    audit(m_main->getStarted());
    shoot(m_main->getStarted(), u"get-started"_s);
    m_main->getStarted()->setTestResult(
        CaptureTest::Describe({true, false, {}}, m_main->PacUrl(), true), false, false);
    audit(m_main->getStarted());
    m_main->ShowNotOffered();
    m_main->acceptance()->notOffered()->Add({QDateTime::currentDateTime(), u"https://video.example/clip.mp4"_s,
                                             NotOfferedList::Reason::SiteNotWatched, u"no keyword"_s, false, {}});
    audit(m_main->notOfferedWindow());
    m_main->notOfferedWindow()->close();

    // The Options dialog, page by page.
    m_options->show();
    for (int page = 0; page < 3; ++page) {
        m_options->tbsOptions->setCurrentIndex(page);
        audit(m_options.get());
        if (page == 0)
            shoot(m_options.get(), u"options"_s);
    }
    m_options->hide();

    // The new-download dialog, for a file and for a stream.
    frmDownload* file = m_main->NewDownloadDialog();
    file->lblURL->setText(u"http://127.0.0.1:1/videos/A%20summer%20film.mp4"_s);
    file->lblFileSize->setText(u"File Size:1.87MB"_s);
    // The frame of the video, as ffmpeg takes one.
    QByteArray frame;
    QVERIFY(RunTool(u"ffmpeg"_s,
                    {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x90"_s, u"-frames:v"_s,
                     u"1"_s, u"-c:v"_s, u"mjpeg"_s, u"-f"_s, u"image2pipe"_s, u"pipe:1"_s},
                    {}, &frame));
    file->setFrame(frame);
    QVERIFY(file->hasFrame());
    file->show();
    audit(file);
    shoot(file, u"new-download"_s);
    file->close();
    frmDownload* stream = m_main->NewDownloadDialog();
    StreamOffer offer;
    offer.url = u"http://127.0.0.1:1/hls/master.m3u8"_s;
    offer.choices = {{u"1920x1080, 5.0 Mbit/s, avc1.640028,mp4a.40.2"_s, u"v1"_s, u"a1"_s, 150000000, false, {}, {}},
                     {u"640x360, 0.8 Mbit/s, avc1.4d401e,mp4a.40.2"_s, u"v2"_s, u"a1"_s, 30000000, false, {}, {}}};
    // Its audio in two languages and two subtitle tracks: every chooser shows.
    offer.choices[0].audios = {{u"a1"_s, u"English (en)"_s, u"en"_s, u"English"_s},
                               {u"a2"_s, u"Deutsch (Audiodeskription) (de)"_s, u"de"_s, u"Deutsch (Audiodeskription)"_s}};
    offer.choices[0].subtitles = {{u"s1"_s, u"English (en)"_s, u"en"_s, u"English"_s},
                                  {u"s2"_s, u"Deutsch (de)"_s, u"de"_s, u"Deutsch"_s}};
    stream->setStream(offer, u"http://127.0.0.1:1/watch/a-summer-film"_s);
    stream->show();
    audit(stream);
    shoot(stream, u"new-stream-download"_s);
    stream->close();

    // The convert dialog.
    frmConvertnew* convert = m_main->OpenConvertDialog();
    audit(convert);
    convert->close();

    QVERIFY2(m_problems.isEmpty(), qPrintable(m_problems.join(u'\n')));
}

void tst_Readability::toolTipsRead()
{
    // The reason of a failure is a row's tool tip: it must be read, wherever
    // a tool tip shows (the job list, the window, a dialog's box).
    m_main->show();
    m_main->ShowDownloadPage();
    frmDownload* dialog = m_main->NewDownloadDialog();
    dialog->show();
    const QList<QWidget*> owners = {m_main->listviewDownload->viewport(), m_main.get(), dialog->ComboConvertType};
    for (QWidget* owner : owners) {
        QToolTip::showText(owner->mapToGlobal(QPoint(10, 10)), u"the network connection failed: connection refused"_s,
                           owner);
        // The tip deletes itself once hidden: it is only looked at through a guard.
        QPointer<QWidget> tip;
        QTRY_VERIFY((tip = [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->inherits("QTipLabel") && w->isVisible())
                    return w;
            }
            return static_cast<QWidget*>(nullptr);
        }()) != nullptr);
        const QImage image = tip->grab().toImage();
        const double c = drawnContrast(image, image.rect());
        QToolTip::hideText();
        QVERIFY2(c >= 4.5, qPrintable(u"tool tip over %1: contrast %2:1"_s.arg(describe(owner)).arg(c, 0, 'f', 2)));
        QTRY_VERIFY(!tip || !tip->isVisible());
    }
    dialog->close();
}

void tst_Readability::dropDownsRead()
{
    // The highlighted entry of a drop-down list, in each kind of chooser.
    frmDownload* dialog = m_main->NewDownloadDialog();
    dialog->lblURL->setText(u"http://127.0.0.1:1/clip.mp4"_s);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    for (ComboXP* combo : {dialog->ComboConvertType, dialog->ComboTargetPath}) {
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        QTRY_VERIFY(view->isVisible());
        view->setCurrentIndex(view->model()->index(0, 0));
        const QRect highlighted = view->visualRect(view->currentIndex());
        const QImage image = view->viewport()->grab(highlighted).toImage();
        const double c = drawnContrast(image, image.rect());
        combo->hidePopup();
        QVERIFY2(c >= 4.5, qPrintable(u"highlighted entry of %1: contrast %2:1"_s.arg(combo->objectName()).arg(c, 0, 'f', 2)));
    }
    dialog->close();
}

void tst_Readability::menusRead()
{
    for (QMenu* menu : {m_main->mnuTray, m_main->mnuMain}) {
        menu->popup(QPoint(50, 50));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isEnabled())
                continue;
            const QRect r = menu->actionGeometry(action);
            const QRect px(int(r.x() * ratio), int(r.y() * ratio), int(r.width() * ratio), int(r.height() * ratio));
            const double c = drawnContrast(image, px);
            QVERIFY2(c >= 4.5, qPrintable(u"menu entry %1: contrast %2:1"_s.arg(action->text()).arg(c, 0, 'f', 2)));
        }
        menu->hide();
    }
}

void tst_Readability::jobListHeaderFits()
{
    m_main->show();
    m_main->ShowDownloadPage();
    QHeaderView* header = m_main->listviewDownload->horizontalHeader();
    QFont f = header->font();
    f.setPixelSize(14);
    const QFontMetrics m(f);
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c) || header->sectionSize(c) == 0)
            continue;
        const QString title = JobListModel::HeaderText(c).trimmed();
        QVERIFY2(JobHeaderView::Elided(title, m, header->sectionSize(c) - 10) == title,
                 qPrintable(u"\"%1\" needs %2, has %3"_s.arg(title).arg(m.horizontalAdvance(title)).arg(header->sectionSize(c) - 10)));
    }
    // The header's text against its own background.
    const QImage image = header->grab().toImage();
    const double c = drawnContrast(image, image.rect());
    QVERIFY2(c >= 4.5, qPrintable(u"job list header contrast %1:1"_s.arg(c, 0, 'f', 2)));
}

void tst_Readability::guideDrawingFitsAFiveDigitPort()
{
    // The page as the main window sizes it.
    auto* page = m_main->findChild<GuidePage*>();
    QVERIFY(page);
    page->setProxyAddress(u"127.0.0.1:65535"_s);
    QVERIFY2(page->TextsFit(), qPrintable(page->TextsThatDoNotFit().join(u", "_s)));
}

QTEST_MAIN(tst_Readability)
#include "tst_readability.moc"
