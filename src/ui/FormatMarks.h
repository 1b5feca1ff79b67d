#pragma once

class EncoderCheck;
class QComboBox;
class QLabel;

namespace FormatMarks {

// Marks the rows of a format chooser that the installed ffmpeg cannot make:
// they are greyed out, cannot be picked, and their tool tip says what is
// missing. The label (when given) says what to install when ffmpeg itself
// is missing, and hides otherwise.
void Apply(QComboBox* chooser, const EncoderCheck* check, QLabel* ffmpegNote = nullptr);
// Whether the chooser's current row may be taken.
bool CurrentUsable(const QComboBox* chooser);
// The guard of every format chooser, run at each change: a separator row is
// no format, so the list's first format takes its place; a row the
// installed ffmpeg cannot make is never taken, the last usable row comes
// back instead. lastUsable follows the row taken.
void GuardChoice(QComboBox* chooser, int* lastUsable);
// The arrow keys on the chooser step over the separator rows and the rows
// that cannot be made, so that the keyboard reaches every format (a
// separator taken would send the choice back to the list's first format).
void StepOverSeparators(QComboBox* chooser);

} // namespace FormatMarks
