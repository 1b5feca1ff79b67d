#pragma once

#include <QLineEdit>

// Flat-bordered one-line text box used by the dialogs.
class TextEX : public QLineEdit
{
    Q_OBJECT
public:
    explicit TextEX(QWidget* parent = nullptr);

    QString Text() const { return text(); }
};
