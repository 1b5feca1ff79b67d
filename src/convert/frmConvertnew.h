#pragma once

#include <QDialog>
#include <QTimer>

class AVCCTL;
class ComboXP;
class LumoCommonDialog;
class QPushButton;
class TextEX;
class frmMain;

// The convert dialog: the user picks a file, a format and a folder; the
// Convert command adds a job row and, once a place under the limit is free,
// the hidden dialog runs the conversion as the job's runner.
class frmConvertnew : public QDialog
{
    Q_OBJECT
public:
    explicit frmConvertnew(frmMain* main);
    ~frmConvertnew() override;

    TextEX* txtInputFile = nullptr;
    QPushButton* Command_addfile = nullptr;
    ComboXP* ComboConvertType = nullptr;
    TextEX* txtOutputPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QPushButton* btnConvert = nullptr;
    QPushButton* btnCancel = nullptr;
    AVCCTL* AVCCTL1 = nullptr;
    QTimer tmrConvert;

    QString FileKey;
    bool IsResume = false;
    bool Waitting = false;
    bool IsConvertting = false;

    // The Convert command.
    void Convert();
    // Ends the conversion (or the one about to start); nothing of it reaches
    // the row afterwards.
    void StopRunner();
    // The input size as the row shows it ("12.00MB": whole megabytes).
    static QString InputSizeText(qint64 bytes);
    // min(gross, current) / gross as a whole percentage (gross 0 counts as 120).
    static int Percent(int gross, int current);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onFormatChanged();
    void onInputChanged();
    void onProgress(int gross, int current);
    void onStatus(const QString& text);
    void unload();

    frmMain* m_main;
    LumoCommonDialog* m_common;
    bool m_fillingList = false;
    bool m_stopped = false;
};
