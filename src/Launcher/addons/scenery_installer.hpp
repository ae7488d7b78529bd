#pragma once
// The scenery installer: a small wizard that installs scenery tile archives downloaded by
// hand into the "Scenery" folder of the user's download folder, on a worker thread.
//
// SceneryExtractor writes an archive's entries under "Terrain/" unless they already begin
// with "Terrain/" or "Objects/". Entry paths are normalised first; an entry that would leave
// the Scenery folder (".." past its top, an absolute name) stops the archive with an error
// naming it, and links are never written (the core extractor skips them).
//
// InstallSceneryThread checks every archive's name and first bytes before it touches the
// disk, then extracts them one after the other. Each archive is unpacked into a staging
// folder inside "Scenery" and moved into place only once it unpacked completely, so a
// corrupt, truncated, hostile or cancelled archive leaves no half tile and installed scenery
// stays as it was. It reaches the dialog only through its signals.
//
// InstallSceneryDialog: start → (archives chosen) extracting → finished, or error; Cancel
// during extraction stops the worker between chunks.
//
// Threads: the dialog on the GUI thread; extractAll() on the worker (tests call it directly),
// requestCancel() from any thread.

#include "keelson/io/untar.hpp"

#include <QDialog>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

class SceneryExtractor : public keelson::ArchiveExtractor
{
public:
    explicit SceneryExtractor(const QString& root);
    /// The entry that stopped the extraction for leaving the Scenery folder, or empty.
    const QString& refusedEntry() const { return _refusedEntry; }

protected:
    EntryPathResult filterEntryPath(std::string& path) override;

private:
    QString _refusedEntry;
};

class InstallSceneryThread : public QThread
{
    Q_OBJECT
public:
    static constexpr qint64 kChunkSize = 4 * 1024 * 1024;

    InstallSceneryThread(QString extractionFolder, QStringList archives);
    ~InstallSceneryThread() override;

    /// Whether a file name is that of a scenery tile archive (case-insensitive, the base
    /// name before the first dot holds a tile name such as "w130n40").
    static bool isSceneryArchiveName(const QString& path);
    /// Validates, then extracts every archive; false after an error or a cancel.
    bool extractAll();
    void requestCancel() { _cancel = true; }
    bool failed() const { return _failed; }
    /// Bytes per read (tests make it small to watch the progress).
    void setChunkSize(qint64 bytes) { _chunkSize = bytes; }

Q_SIGNALS:
    void extractionError(QString file, QString msg);
    void progress(int percent);
    void extractingArchive(QString archiveName);

protected:
    void run() override;

private:
    bool validate();
    bool extractOne(const QString& archive);
    void fail(const QString& file, const QString& message);

    QString _extractionFolder;
    QStringList _archives;
    bool _failed = false;
    std::atomic<bool> _cancel{false};
    quint64 _totalBytes = 0;
    quint64 _bytesRead = 0;
    qint64 _chunkSize = kChunkSize;
};

class InstallSceneryDialog : public QDialog
{
    Q_OBJECT
public:
    enum State { Start = 0, Extracting = 1, Finished = 2, Error = 3 };

    InstallSceneryDialog(QWidget* parent, QString downloadFolder);
    ~InstallSceneryDialog() override;

    /// The "Scenery" folder once finished, otherwise empty.
    QString extractedPath() const;
    State state() const { return _state; }
    InstallSceneryThread* worker() const { return _worker.get(); }
    QString downloadFolder() const { return _downloadFolder; }

    /// How the archives are asked for (the platform's open-files dialog unless a test sets
    /// another).
    using ArchiveChooser = std::function<QStringList(QWidget* parent)>;
    static void setArchiveChooser(ArchiveChooser chooser);

public Q_SLOTS:
    void accept() override;
    void reject() override;

private:
    void chooseArchives();
    void updateUi();
    void onError(const QString& file, const QString& message);
    void onFinished();

    State _state = Start;
    QString _downloadFolder;
    std::unique_ptr<InstallSceneryThread> _worker;
    QStackedWidget* _stack = nullptr;
    QLabel* _introText = nullptr;
    QLabel* _progressText = nullptr;
    QProgressBar* _progressBar = nullptr;
    QLabel* _resultsSummary = nullptr;
    QPushButton* _ok = nullptr;
    QPushButton* _cancelButton = nullptr;
};
