#include "TextEX.h"

using namespace Qt::StringLiterals;

TextEX::TextEX(QWidget* parent) : QLineEdit(parent)
{
    setStyleSheet(u"QLineEdit { border: 1px solid #7f9db9; padding: 1px 3px; }"
                  "QLineEdit:disabled { background: #f0f0f0; color: #8a8a8a; }"_s);
}
