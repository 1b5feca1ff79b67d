/*
 * Gives the line edit a flat border, a grey look when disabled, and the shared tool-tip rule.
 */
#include "TextEX.h"

#include "Skin.h"

using namespace Qt::StringLiterals;

TextEX::TextEX(QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet(u"QLineEdit { border: 1px solid #7f9db9; padding: 1px 3px; }"
                  "QLineEdit:disabled { background: #f0f0f0; color: #6b6b6b; }"_s + Skin::ToolTipRule);
}
