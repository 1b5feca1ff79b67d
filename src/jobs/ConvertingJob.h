#pragma once

#include "Job.h"

#include <functional>

class ConversionStep;

// A job whose result may be converted once it is there (a download, a
// stream): it reports the conversion as the row's progress, names the row
// after the converted file, and deletes the original afterwards when the
// settings say so. A failed conversion keeps the original, and the row
// names it again.
class ConvertingJob : public Job
{
    Q_OBJECT
protected:
    ConvertingJob(const QString& appFolder, std::function<bool()> deleteOriginal, QObject* parent = nullptr);

    // The file that was fetched, and the row's name for it.
    virtual QString originalFile() const = 0;
    virtual QString originalName() const = 0;
    // Told when a conversion starts reporting and when it has ended.
    virtual void converting(bool on) { Q_UNUSED(on); }

    ConversionStep* m_conversion;

private:
    std::function<bool()> m_deleteOriginal;
};
