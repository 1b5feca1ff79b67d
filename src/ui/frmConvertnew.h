#pragma once

#include <QDialog>
#include <QTimer>

class AVCCTL;
class ComboXP;
class LumoCommonDialog;
class QPushButton;
class TextEX;
class Settings;
struct ConversionRequest;

// The convert dialog: the user picks a file, a format and a folder; the
// Convert command reserves the output's name and hands the job on as
// ConvertRequested, and the dialog closes.
class EncoderCheck;
class QLabel;

class frmConvertnew : public QDialog
{
    Q_OBJECT
public:
    frmConvertnew(const Settings* settings, const QString& appPath, QWidget* parent = nullptr);
    ~frmConvertnew() override;

    TextEX* txtInputFile = nullptr;
    QPushButton* Command_addfile = nullptr;
    ComboXP* ComboConvertType = nullptr;
    TextEX* txtOutputPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QPushButton* btnConvert = nullptr;
    QPushButton* btnCancel = nullptr;
    AVCCTL* AVCCTL1 = nullptr;
    // Set by the owner of the job list when the job handed over found no
    // free place and waits as "Pending...".
    bool Waitting = false;

    // Greys out the formats the installed ffmpeg cannot make, and says what
    // to install when it is missing; follows the check when it answers later.
    void setEncoders(const EncoderCheck* check);
    QLabel* lblFfmpeg = nullptr;
    // Why the last Convert did not start a conversion; hidden until then.
    QLabel* lblWhy = nullptr;

    // The Convert command: hands the job on and closes, or says in lblWhy
    // why it cannot (no file, a format this ffmpeg cannot make, a folder
    // that cannot be written).
    void Convert();
    // The input size as the row shows it ("12.00MB": whole megabytes).
    static QString InputSizeText(qint64 bytes);
    // min(gross, current) / gross as a whole percentage (gross 0 counts as 120).
    static int Percent(int gross, int current);

Q_SIGNALS:
    void ConvertRequested(const ConversionRequest& request);

private:
    void onFormatChanged();
    void onInputChanged();

    void applyEncoders();
    void refuse(const QString& why);

    const Settings* m_settings;
    const EncoderCheck* m_encoders = nullptr;
    int m_lastUsable = -1; // the last row taken that could be made
    LumoCommonDialog* m_common;
    bool m_fillingList = false;
};
