#pragma once

#include <QString>

namespace Skin {

// Tool tips shown for a widget with a style sheet take that sheet; without
// a rule of their own they can come out dark on dark. Every sheet the
// program sets ends with this: black on pale yellow, as desktops draw them.
inline const QString ToolTipRule =
    QStringLiteral(" QToolTip { color: black; background-color: #ffffe1; border: 1px solid #767676; padding: 2px; }");

} // namespace Skin
