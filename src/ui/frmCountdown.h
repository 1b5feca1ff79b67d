#pragma once

#include "jobs/Schedule.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The notice before Tarvolo quits, suspends or powers off once all jobs are
// done: the seconds left, and Cancel. It only shows the schedule's
// countdown; Cancel asks the schedule to drop it.
class frmCountdown : public QWidget
{
    Q_OBJECT
public:
    explicit frmCountdown(Schedule* schedule, QWidget* parent = nullptr);

    // "Tarvolo will power off in 42 s."
    static QString Text(Schedule::WhenDone action, int secondsLeft);

    QLabel* lblCountdown = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void begin(Schedule::WhenDone action, int seconds);

    Schedule* m_schedule;
    Schedule::WhenDone m_action = Schedule::WhenDone::Nothing;
};
