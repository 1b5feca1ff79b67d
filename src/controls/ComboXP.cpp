#include "ComboXP.h"
#include "Skin.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;

ComboXP::ComboXP(QWidget* parent) : QComboBox(parent)
{
    // The list drops down with its own colours: dark text on white, and the
    // highlighted entry dark on light blue, whatever the desktop's palette.
    setStyleSheet(u"QComboBox { border: 1px solid #7f9db9; padding: 1px 4px; background: white; color: black; }"
                  "QComboBox QAbstractItemView { background: white; color: black; selection-background-color: #cfe3f7;"
                  " selection-color: black; outline: none; }"
                  "QComboBox QAbstractItemView::item:disabled { color: #6b6b6b; }"_s + Skin::ToolTipRule);
    connect(this, &QComboBox::currentIndexChanged, this, &ComboXP::Change);
}

void ComboXP::setText(const QString& text)
{
    const int found = findText(text);
    if (found >= 0)
        setCurrentIndex(found);
    else if (isEditable())
        setEditText(text);
}

void ComboXP::setLocked(bool locked)
{
    setEditable(!locked);
    if (!locked)
        connect(lineEdit(), &QLineEdit::textEdited, this, &ComboXP::Change);
}
