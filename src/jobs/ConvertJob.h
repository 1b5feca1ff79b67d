#pragma once

#include "Job.h"

#include <QTimer>

class AVCCTL;
class ConversionStep;

// A conversion job: converts a local file into its fixed output file after
// a short delay, through a ConversionStep.
class ConvertJob : public Job
{
    Q_OBJECT
public:
    struct Spec
    {
        QString key;
        QString input;
        QString folder;
        QString format;
        QString outputFile;
        QString appFolder;
        JobSettings settings; // its conversionDelayMs: the delay before the start
        bool isResume = false;
    };
    static constexpr int DefaultDelayMs = 100;

    explicit ConvertJob(const Spec& spec, QObject* parent = nullptr);

    void start() override;
    void stop() override;

    QString FileKey;
    bool IsResume = false;
    bool IsConvertting = false;
    QTimer tmrConvert;
    AVCCTL* AVCCTL1() const;

private:
    Spec m_spec;
    ConversionStep* m_conversion;
};
