#pragma once

// Whether the display the tests run on has a seat: a keyboard focus and a
// clipboard to give. The headless Wayland compositor of the Wayland run has
// none, as no keyboard or pointer is attached to it; the offscreen run and a
// desktop have one.

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

inline bool HasSeat()
{
    static const bool seat = [] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString before = clipboard->text();
        const QString probe = QStringLiteral("seat probe");
        clipboard->setText(probe);
        const bool works = clipboard->text() == probe;
        clipboard->setText(before);
        return works;
    }();
    return seat;
}

// Skips the rest of a test that needs the keyboard focus or the clipboard
// where there is no seat to give them; everything before it has run.
#define SKIP_WITHOUT_SEAT()                                                                                     \
    do {                                                                                                        \
        if (!HasSeat())                                                                                         \
            QSKIP("the display has no seat (a headless Wayland compositor): no keyboard focus, no clipboard"); \
    } while (false)
