/*
 * Runs one notification-area icon through a replaceable Backend, keeping the state rules here
 * while the backend only displays. The parent-only constructor makes a QSystemTrayIcon, wraps it
 * in TrayBackend and turns its activation reasons and message clicks into this class's signals;
 * the other constructor takes any backend and makes no tray. The enabled, flash and animate flags
 * are guarded: enabling needs a base picture, flashing and animation refuse to start while the
 * other runs, and stopping either returns to the base picture. Two QTimers drive the flash and
 * animation ticks, and every picture goes out through show, so m_current always holds the last
 * picture sent.
 */
#include "TaskBarIcon.h"

#include <QSystemTrayIcon>

namespace {

// Adapts a QSystemTrayIcon to the Backend calls without owning it; the tray is a child of the
// TaskBarIcon.
class TrayBackend : public TaskBarIcon::Backend
{
public:
    explicit TrayBackend(QSystemTrayIcon* tray) : m_tray(tray) {}
    // Differs from modify only by show(), which is what makes the icon appear.
    void add(const QIcon& icon, const QString& tip) override
    {
        m_tray->setIcon(icon);
        m_tray->setToolTip(tip);
        m_tray->show();
    }
    void modify(const QIcon& icon, const QString& tip) override
    {
        m_tray->setIcon(icon);
        m_tray->setToolTip(tip);
    }
    void remove() override { m_tray->hide(); }
    // Asks the toolkit about the desktop as a whole, not about this tray.
    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void message(const QString& title, const QString& text) override { m_tray->showMessage(title, text); }

private:
    QSystemTrayIcon* m_tray;
};

} // namespace

TaskBarIcon::TaskBarIcon(QObject* parent) : QObject(parent)
{
    m_tray = new QSystemTrayIcon(this);
    m_backend = std::make_unique<TrayBackend>(m_tray);
    // Trigger is a single primary click; any other activation reason is dropped.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        switch (why) {
        case QSystemTrayIcon::Trigger:
            Q_EMIT LeftClick();
            break;
        case QSystemTrayIcon::DoubleClick:
            Q_EMIT LeftDbClick();
            break;
        case QSystemTrayIcon::Context:
            Q_EMIT RightClick();
            break;
        default:
            break;
        }
    });
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &TaskBarIcon::MessageClicked);
    connect(&m_flashTimer, &QTimer::timeout, this, &TaskBarIcon::flashTick);
    connect(&m_animationTimer, &QTimer::timeout, this, &TaskBarIcon::animationTick);
}

void TaskBarIcon::ShowMessage(const QString& title, const QString& text)
{
    if (m_enabled)
        m_backend->message(title, text);
}

// No tray is made here, so m_tray stays null, the click signals are never connected and only the
// backend sees the calls.
TaskBarIcon::TaskBarIcon(std::unique_ptr<Backend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend))
{
    connect(&m_flashTimer, &QTimer::timeout, this, &TaskBarIcon::flashTick);
    connect(&m_animationTimer, &QTimer::timeout, this, &TaskBarIcon::animationTick);
}

// Removes the icon only if it was added, so a disabled icon sends nothing on destruction.
TaskBarIcon::~TaskBarIcon()
{
    if (m_enabled)
        m_backend->remove();
}

// Every picture change passes here so that setTip can resend the picture on show with the new tip.
void TaskBarIcon::show(const QIcon& icon)
{
    m_current = icon;
    m_backend->modify(icon, m_tip);
}

// A null picture disables the icon first, since an enabled icon needs a base. A valid one is sent
// at once only while the base is on view; during flashing or animation the next tick or the stop
// shows it.
void TaskBarIcon::setBaseIcon(const QIcon& icon)
{
    if (icon.isNull())
        setEnabled(false);
    m_base = icon;
    if (!icon.isNull() && m_enabled && !m_flash && !m_animate)
        show(m_base);
}

// A null flash picture stops flashing, because the flash ticks alternate with it.
void TaskBarIcon::setFlashIcon(const QIcon& icon)
{
    if (icon.isNull())
        setFlash(false);
    m_flashIcon = icon;
}

// Null pictures are skipped, so every animation frame can be shown.
void TaskBarIcon::AddIcon(const QIcon& icon)
{
    if (!icon.isNull())
        m_animation.append(icon);
}

// With the position back at 0, the next tick starts at the first frame.
void TaskBarIcon::ResetIcons()
{
    m_animation.clear();
    m_position = 0;
}

void TaskBarIcon::setEnabled(bool on)
{
    // Repeated values are ignored, so the backend never gets a second add or remove.
    if (on == m_enabled)
        return;
    if (on) {
        // Without a base picture, enabling is refused silently and m_enabled stays false.
        if (m_base.isNull())
            return;
        m_current = m_base;
        m_backend->add(m_base, m_tip);
        m_enabled = true;
    } else {
        // The flag is cleared before flash and animation stop, so their stop paths see a disabled
        // icon and send no base picture to a backend about to remove it.
        m_enabled = false;
        setFlash(false);
        setAnimate(false);
        m_backend->remove();
    }
}

void TaskBarIcon::setTip(const QString& tip)
{
    // A 100-character tip keeps only its first 63 characters.
    m_tip = tip.left(63);
    if (m_enabled)
        m_backend->modify(m_current, m_tip);
}

void TaskBarIcon::setFlash(bool on)
{
    if (on == m_flash)
        return;
    if (on) {
        // Flashing needs a shown icon, a flash picture and no running animation; otherwise m_flash
        // stays false.
        if (m_animate || !m_enabled || m_flashIcon.isNull())
            return;
        // The phase starts true, so the first tick shows the flash picture.
        m_flashPhase = true;
        m_flashTimer.start(m_flashTime);
        m_flash = true;
    } else {
        m_flashTimer.stop();
        m_flash = false;
        if (m_enabled)
            show(m_base);
    }
}

void TaskBarIcon::setAnimate(bool on)
{
    if (on == m_animate)
        return;
    if (on) {
        // Refused while flashing, with no frames, or while disabled.
        if (m_flash || m_animation.isEmpty() || !m_enabled)
            return;
        m_animationTimer.start(m_animationTime);
        m_animate = true;
    } else {
        m_animationTimer.stop();
        if (m_enabled)
            show(m_base);
        m_animate = false;
    }
}

void TaskBarIcon::flashTick()
{
    // Phase true shows the flash picture, phase false the base, alternating every m_flashTime ms.
    show(m_flashPhase ? m_flashIcon : m_base);
    m_flashPhase = !m_flashPhase;
}

void TaskBarIcon::animationTick()
{
    if (m_animation.isEmpty())
        return;
    // m_position runs from 1 to the frame count and is one past the frame shown: with three frames
    // from 0 the ticks give 1, 2, 3 (frames 0, 1, 2), then 3 % 3 + 1 = 1, frame 0 again.
    m_position = m_position % int(m_animation.size()) + 1;
    show(m_animation.at(m_position - 1));
}
