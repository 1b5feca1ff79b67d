#pragma once

#include <QComboBox>

// Flat drop-down chooser used by the dialogs. Keeps the list-style interface
// the forms are written against (List, ListIndex, AddItem, ...). A locked
// chooser only offers its entries; an unlocked one also takes typed text.
class ComboXP : public QComboBox
{
    Q_OBJECT
public:
    explicit ComboXP(QWidget* parent = nullptr);

    QString Text() const { return currentText(); }
    void setText(const QString& text);
    QString List(int index) const { return itemText(index); }
    int ListIndex() const { return currentIndex(); }
    void setListIndex(int index) { setCurrentIndex(index); }
    int ListCount() const { return count(); }
    void AddItem(const QString& text) { addItem(text); }
    void RemoveItem(int index) { removeItem(index); }
    void Clear() { clear(); }
    bool Locked() const { return !isEditable(); }
    void setLocked(bool locked);

Q_SIGNALS:
    // Raised when the chosen entry or the typed text changes.
    void Change();
};
