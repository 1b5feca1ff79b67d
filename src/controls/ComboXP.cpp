#include "ComboXP.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;

ComboXP::ComboXP(QWidget* parent) : QComboBox(parent)
{
    setStyleSheet(u"QComboBox { border: 1px solid #7f9db9; padding: 1px 4px; background: white; }"_s);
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
