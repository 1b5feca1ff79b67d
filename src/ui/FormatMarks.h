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

} // namespace FormatMarks
