#pragma once

#include "ui/TaskBarIcon.h"

// A notification area that shows nothing.
struct NullTray : TaskBarIcon::Backend
{
    void add(const QIcon&, const QString&) override {}
    void modify(const QIcon&, const QString&) override {}
    void remove() override {}
};
