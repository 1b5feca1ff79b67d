#pragma once

#include <QAbstractButton>

// The program's skinned button: a painted picture (and caption) with
// normal, hover, pressed and disabled looks. Checked shows it pressed;
// Locked ignores clicks while keeping the normal look.
class PictureButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style { Navigation, Command, Window };

    PictureButton(const QString& glyph, const QString& caption, Style style, QWidget* parent = nullptr);

    bool Checked() const { return m_checked; }
    void setChecked(bool on);
    bool Locked() const { return m_locked; }
    void setLocked(bool on) { m_locked = on; }
    // Group tag of the forms ("Navigator", "speed").
    QString Tag;

    QSize sizeHint() const override;

Q_SIGNALS:
    void Click();
    void MouseEnter();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_glyph;
    Style m_style;
    bool m_checked = false;
    bool m_locked = false;
    bool m_hover = false;
};
