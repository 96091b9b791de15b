#pragma once
// Saves a picture from the web into a file without waiting: the download
// (bounded like every picture's) reports its progress, can be cancelled, and
// the file is written on a pool thread. The bytes are written as they came
// when they are already in the format the file's extension names (or the file
// has no extension); otherwise they are decoded and written in that format.
// A save that does not end well leaves no file behind.
#include "document/OffThread.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TTransfer;

class TPictureSaver : public QObject {
    Q_OBJECT
public:
    explicit TPictureSaver(QObject* parent = nullptr);
    ~TPictureSaver() override; // a save under way is cancelled

    // Starts saving the picture at url into path; a save under way is
    // cancelled first. False, with problem set, when the address cannot be
    // fetched (nothing is started then).
    bool Start(const QString& url, const QString& path, QString& problem);
    // Ends the save under way: no file is written; finished() tells so.
    void Cancel();
    // The same, told to nobody (its receivers may be on their way out).
    void Abandon();
    bool Running() const { return FRunning; }

    // The image format a file's extension names ("jpeg", "png", "tiff"...);
    // empty without an extension.
    static QByteArray FormatOfPath(const QString& path);
    // Writes the picture's bytes into path (see above). Empty when written,
    // else why not. May run on any thread. whileWanted (optional) is given
    // the step that puts the file in its place: it runs the step and returns
    // true while the save is still wanted, else false without running it (the
    // save is cancelled).
    static QString WritePicture(const QByteArray& bytes, const QString& path,
                                const std::function<bool(const std::function<bool()>& place)>& whileWanted = {});

signals:
    void progress(qint64 received, qint64 total); // total: -1 while unknown
    void finished(bool saved, const QString& path, const QString& reason);

private:
    void Stop(bool tell);
    void Downloaded();
    void End(bool saved, const QString& reason);

    std::unique_ptr<TTransfer> FTransfer;
    QString FPath;
    bool FRunning = false;
    // The write of the file; putting the file in its place is its point of no return.
    TOffThread FWrites{this};
};
