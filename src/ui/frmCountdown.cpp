/*
 * A stay-on-top window that mirrors a Schedule's countdown without counting itself.
 * CountdownStarted records the action and shows the window, each CountdownTick rewrites the text
 * from that remembered action and the seconds left, and CountdownCancelled or Act hides it. Cancel
 * is wired straight to the schedule's CancelCountdown, so the window hides only when the schedule
 * sends one of those two signals.
 */
#include "frmCountdown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

frmCountdown::frmCountdown(Schedule* schedule, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_schedule(schedule)
{
    setObjectName(u"frmCountdown"_s);
    setWindowTitle(u"Tarvolo"_s);
    auto* layout = new QVBoxLayout(this);
    auto* done = new QLabel(u"All jobs are done."_s);
    lblCountdown = new QLabel;
    lblCountdown->setObjectName(u"lblCountdown"_s);
    cmdCancel = new QPushButton(u"Cancel"_s);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    cmdCancel->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    layout->addWidget(done);
    layout->addWidget(lblCountdown);
    layout->addLayout(buttons);
    connect(cmdCancel, &QPushButton::clicked, schedule, &Schedule::CancelCountdown);
    connect(schedule, &Schedule::CountdownStarted, this, &frmCountdown::begin);
    connect(schedule, &Schedule::CountdownTick, this,
            [this](int left) { lblCountdown->setText(Text(m_action, left)); });
    connect(schedule, &Schedule::CountdownCancelled, this, &QWidget::hide);
    connect(schedule, &Schedule::Act, this, &QWidget::hide);
}

QString frmCountdown::Text(Schedule::WhenDone action, int secondsLeft)
{
    // Any action other than Quit and Suspend reads as power off, Nothing included; Suspend with 30
    // gives "Tarvolo will suspend the computer in 30 s."
    const QString what = action == Schedule::WhenDone::Quit      ? u"quit"_s
                         : action == Schedule::WhenDone::Suspend ? u"suspend the computer"_s
                                                                 : u"power off the computer"_s;
    return u"Tarvolo will %1 in %2 s."_s.arg(what).arg(secondsLeft);
}

void frmCountdown::begin(Schedule::WhenDone action, int seconds)
{
    // Kept for the ticks, which carry only the seconds left.
    m_action = action;
    lblCountdown->setText(Text(action, seconds));
    QWidget::show();
    // raise brings the window forward even when it was already shown.
    raise();
}
