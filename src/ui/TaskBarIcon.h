#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QTimer>

class QSystemTrayIcon;

// The program's one icon in the notification area: a replaceable picture,
// an optional tip, flashing between two pictures or cycling through a list,
// and the four click events. The rules of the properties (no icon without a
// picture, flashing and animation exclusive, nothing sent twice) live here;
// the Backend does the showing.
class TaskBarIcon : public QObject
{
    Q_OBJECT
public:
    // What shows the icon: the system tray by default, a recorder in tests.
    class Backend
    {
    public:
        virtual ~Backend() = default;
        virtual void add(const QIcon& icon, const QString& tip) = 0;
        virtual void modify(const QIcon& icon, const QString& tip) = 0;
        virtual void remove() = 0;
        // Whether the desktop shows the icon at all.
        virtual bool available() const { return true; }
        // A short message from the icon (where the desktop shows one).
        virtual void message(const QString& title, const QString& text)
        {
            Q_UNUSED(title);
            Q_UNUSED(text);
        }
    };

    explicit TaskBarIcon(QObject* parent = nullptr);
    TaskBarIcon(std::unique_ptr<Backend> backend, QObject* parent = nullptr);
    ~TaskBarIcon() override;

    // True where the desktop offers a notification area, as the toolkit
    // found it.
    bool hostAvailable() const { return m_backend->available(); }

    QIcon BaseIcon() const { return m_base; }
    void setBaseIcon(const QIcon& icon);
    QIcon FlashIcon() const { return m_flashIcon; }
    void setFlashIcon(const QIcon& icon);
    void AddIcon(const QIcon& icon);
    void ResetIcons();
    int PictureIndex() const { return int(m_animation.size()); }

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool on);
    QString Tip() const { return m_tip; }
    void setTip(const QString& tip);
    bool Flash() const { return m_flash; }
    void setFlash(bool on);
    bool Animate() const { return m_animate; }
    void setAnimate(bool on);
    int FlashTime() const { return m_flashTime; }
    void setFlashTime(int ms) { m_flashTime = ms; }
    int AnimationTime() const { return m_animationTime; }
    void setAnimationTime(int ms) { m_animationTime = ms; }

    // A message from the icon, while it is shown; MessageClicked when the
    // user clicks it.
    void ShowMessage(const QString& title, const QString& text);

    // The system tray icon, for its menu (null with another backend).
    QSystemTrayIcon* trayIcon() const { return m_tray; }

Q_SIGNALS:
    void LeftClick();
    void LeftDbClick();
    void RightClick();
    void RightDbClick();
    void MessageClicked();

private:
    void show(const QIcon& icon);
    void flashTick();
    void animationTick();

    std::unique_ptr<Backend> m_backend;
    QSystemTrayIcon* m_tray = nullptr;
    QIcon m_base;
    QIcon m_flashIcon;
    QIcon m_current; // the picture shown now
    QList<QIcon> m_animation;
    QString m_tip;
    bool m_enabled = false;
    bool m_flash = false;
    bool m_animate = false;
    bool m_flashPhase = false;
    int m_position = 0;
    int m_flashTime = 500;
    int m_animationTime = 500;
    QTimer m_flashTimer;
    QTimer m_animationTimer;
};
