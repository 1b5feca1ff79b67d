#pragma once

#include "ConvertingJob.h"

class AVCCTL;

// A conversion job: converts a local file into its fixed output file after
// a short delay. Its progress, end and failure are reported as every
// converting job's are; the input is never deleted.
class ConvertJob : public ConvertingJob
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
    AVCCTL* AVCCTL1() const;

protected:
    QString originalFile() const override { return m_spec.input; }
    // A failed conversion keeps the name the row shows.
    QString originalName() const override { return m_progress.name; }
    void converting(bool on) override { IsConvertting = on; }

private:
    Spec m_spec;
};
