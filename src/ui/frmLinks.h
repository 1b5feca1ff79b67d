#pragma once

#include <QDialog>
#include <QStringList>

class EncoderCheck;
class JobScheduler;
class LinkBatch;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class Settings;

// Many links at once, as a checklist: their names, sizes and types as the
// server tells them, all checked but those already in the job list. One
// folder and one format for all; Add queues the checked ones as waiting
// jobs. Not modal: the window stays usable while sizes come in.
class frmLinks : public QDialog
{
    Q_OBJECT
public:
    struct Context
    {
        JobScheduler* scheduler = nullptr;
        const Settings* settings = nullptr;
        const EncoderCheck* encoders = nullptr;
    };
    frmLinks(const Context& context, const QStringList& links, QWidget* parent = nullptr);

    LinkBatch* batch() const { return m_batch; }
    // Queues the checked rows; streams are handed on (StreamsChosen), as
    // each asks for its quality.
    void Add();

    QTableView* lstLinks = nullptr;
    QLabel* lblSummary = nullptr;
    QPushButton* cmdSelectAll = nullptr;
    QPushButton* cmdSelectNone = nullptr;
    QLineEdit* txtFolder = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QComboBox* cboFormat = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdCancel = nullptr;

Q_SIGNALS:
    // The keys of the rows Add made.
    void Added(const QStringList& keys);
    void StreamsChosen(const QStringList& urls);

private:
    void summarize();

    Context m_context;
    LinkBatch* m_batch;
};
