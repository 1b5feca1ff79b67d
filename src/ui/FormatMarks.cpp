/*
 * Greys out the format rows the installed ffmpeg cannot make and keeps the chooser off them. Apply
 * writes each row's enabled flag and tool tip into the chooser's standard item model.
 * CurrentUsable, GuardChoice and the arrow-key filter read those flags back, so Apply must run
 * before they can hold a row back. GuardChoice keeps the last usable row in an int the caller
 * owns.
 */
#include "FormatMarks.h"

#include "convert/EncoderCheck.h"
#include "convert/Presets.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>

namespace FormatMarks {

void Apply(QComboBox* chooser, const EncoderCheck* check, QLabel* ffmpegNote)
{
    // With no check nothing changes, not even the label.
    if (!check)
        return;
    if (auto* model = qobject_cast<QStandardItemModel*>(chooser->model())) {
        for (int row = 0; row < model->rowCount(); ++row) {
            QStandardItem* item = model->item(row);
            const bool usable = check->Usable(item->text());
            item->setEnabled(usable);
            item->setToolTip(check->Why(item->text()));
        }
    }
    if (ffmpegNote) {
        ffmpegNote->setText(check->MissingFfmpegText());
        ffmpegNote->setVisible(!ffmpegNote->text().isEmpty());
    }
}

bool CurrentUsable(const QComboBox* chooser)
{
    const auto* model = qobject_cast<const QStandardItemModel*>(chooser->model());
    const int row = chooser->currentIndex();
    // No standard model, or no current row (-1), counts as usable, so the guard then keeps the row
    // as it is.
    return !model || row < 0 || row >= model->rowCount() || model->item(row)->isEnabled();
}

void GuardChoice(QComboBox* chooser, int* lastUsable)
{
    if (Presets::IsSeparator(chooser->currentText())) {
        for (int row = 0; row < chooser->count(); ++row) {
            if (!Presets::IsSeparator(chooser->itemText(row))) {
                chooser->setCurrentIndex(row);
                break;
            }
        }
    }
    // E.g. lastUsable is 0 and the user picks row 2, which ffmpeg cannot make: the chooser goes
    // back to row 0 and lastUsable stays 0.
    if (!CurrentUsable(chooser)) {
        chooser->setCurrentIndex(*lastUsable);
        return;
    }
    *lastUsable = chooser->currentIndex();
}

namespace {

class SeparatorSteps : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* chooser = qobject_cast<QComboBox*>(watched);
        if (!chooser || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const int step = key->key() == Qt::Key_Down ? 1 : key->key() == Qt::Key_Up ? -1 : 0;
        if (step == 0 || key->modifiers() != Qt::NoModifier)
            return false;
        const auto* model = qobject_cast<const QStandardItemModel*>(chooser->model());
        // Walks from the current row in the key's direction to the first row that is neither a
        // separator nor disabled; when there is none, the choice stays.
        for (int row = chooser->currentIndex() + step; row >= 0 && row < chooser->count(); row += step) {
            if (Presets::IsSeparator(chooser->itemText(row)) || (model && !model->item(row)->isEnabled()))
                continue;
            chooser->setCurrentIndex(row);
            break;
        }
        // The key is eaten even when no row was found, so the chooser's own handling never lands
        // on a separator.
        return true;
    }
};

} // namespace

void StepOverSeparators(QComboBox* chooser)
{
    chooser->installEventFilter(new SeparatorSteps(chooser));
}

} // namespace FormatMarks
