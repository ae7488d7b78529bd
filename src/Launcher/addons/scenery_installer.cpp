/*
 * Installs downloaded scenery archives from a dialog, with the work done on a worker thread. The
 * dialog moves from Start to Extracting and ends in Finished or Error; updateUi derives page and
 * buttons from that state. The worker first validates the whole batch, then unpacks one archive at
 * a time into a staging folder and moves the files into the scenery folder only after the archive
 * has been read completely. SceneryExtractor decides where each entry goes or stops the
 * extraction. Progress, errors and the end of the run reach the dialog as signals.
 */
#include "scenery_installer.hpp"

#include "keelson/debug/logstream.hpp"
#include "src/Main/option_defaults.hpp"

#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

// ---- SceneryExtractor -------------------------------------------------------------------------

SceneryExtractor::SceneryExtractor(const QString& root)
    : keelson::ArchiveExtractor(KSPath::fromUtf8(root.toStdString()))
{
}

// Settles the place of an entry below the staging folder. "Objects/x" is kept, "./Objects//x"
// becomes "Objects/x", and an entry under neither known folder, such as "w010n40/x", becomes
// "Terrain/w010n40/x".
keelson::ArchiveExtractor::EntryPathResult SceneryExtractor::filterEntryPath(std::string& path)
{
    const QString original = QString::fromStdString(path);
    // An entry may name its place in any spelling ("./Objects//x"), but never above the top.
    const QString cleaned = QDir::cleanPath(original);
    // The original spelling is tested as well as the cleaned one, because cleaning hides some
    // cases: "a/../b" cleans to "b" but is still refused for its ".." part. Any backslash is
    // refused too.
    if (original.startsWith(QLatin1Char('/')) || original.startsWith(QLatin1Char('\\')) ||
        cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")) ||
        original.contains(QLatin1Char('\\')) || QDir::isAbsolutePath(cleaned) ||
        original.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        // Remembered so that extractOne can name the entry in its error message.
        _refusedEntry = original;
        return StopExtraction;
    }
    if (cleaned.startsWith(QLatin1String("Objects/")) || cleaned.startsWith(QLatin1String("Terrain/"))) {
        if (cleaned == original)
            return KeepPath;
        path = cleaned.toStdString();
        return PathChanged;
    }
    path = (QLatin1String("Terrain/") + cleaned).toStdString();
    return PathChanged;
}

// ---- InstallSceneryThread ---------------------------------------------------------------------

InstallSceneryThread::InstallSceneryThread(QString extractionFolder, QStringList archives)
    : _extractionFolder(std::move(extractionFolder)), _archives(std::move(archives))
{
}

// A QThread must not be destroyed while it runs, so the destructor asks the worker to stop and
// waits for it. It can therefore block until the current read or move is done.
InstallSceneryThread::~InstallSceneryThread()
{
    requestCancel();
    wait();
}

bool InstallSceneryThread::isSceneryArchiveName(const QString& path)
{
    // Matches a tile name in steps of ten degrees: in "w010n40" the parts are w, 01, 0, n, 4 and
    // 0, while "w015n40" fails at the 5. The pattern is not anchored, so extra text around the
    // tile name is accepted.
    static const QRegularExpression tile(QStringLiteral("[ew]\\d{2}0[ns]\\d0"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Cuts at the first dot, so "w010n40.tar.gz" is tested as "w010n40" and a tile name in the
    // extension does not count.
    const QString base = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
    return tile.match(base).hasMatch();
}

void InstallSceneryThread::run() { extractAll(); }

// Each failure of the worker goes through here, a cancel included. The _failed flag ends the loop
// in extractAll, and the signal carries the text that the dialog shows.
void InstallSceneryThread::fail(const QString& file, const QString& message)
{
    _failed = true;
    KS_LOG(KS_GUI, KS_ALERT, "scenery install: " << file.toStdString() << ": " << message.toStdString());
    Q_EMIT extractionError(file, message);
}

// Checks all archives before anything is written, so one bad name or unreadable file stops the
// batch with the scenery folder untouched. It also adds up the file sizes, which extractOne needs
// for the percentage.
bool InstallSceneryThread::validate()
{
    for (const QString& archive : std::as_const(_archives)) {
        if (!isSceneryArchiveName(archive)) {
            fail(archive, tr("scenery archive name is not correct."));
            return false;
        }
        QFile file(archive);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(archive, tr("the file could not be read: %1").arg(file.errorString()));
            return false;
        }
        // The type is judged from the first 8192 bytes of content, not from the file extension.
        const QByteArray head = file.read(8192);
        const auto type = keelson::ArchiveExtractor::determineType(
            reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()));
        if (type == keelson::ArchiveExtractor::TypeUnknown) {
            fail(archive, tr("file does not appear to be a scenery archive."));
            return false;
        }
        _totalBytes += quint64(file.size());
    }
    return true;
}

namespace {

// Moves every file of the staging folder to the same place under `target`, replacing
// older copies of the same tile files; folders are made as needed.
bool moveIntoPlace(const QString& staging, const QString& target, QString* problem)
{
    // The relative path carries the layout over: "Terrain/w010n40/x" below staging lands at
    // "Terrain/w010n40/x" below the target.
    const QDir from(staging);
    QDirIterator files(staging, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString relative = from.relativeFilePath(source);
        const QString destination = QDir(target).filePath(relative);
        if (!QDir().mkpath(QFileInfo(destination).path())) {
            *problem = QStringLiteral("cannot create the folder of '%1'").arg(destination);
            return false;
        }
        // QFile::rename does not overwrite, so an older copy has to go first. A failure part way
        // through leaves the files already moved in their new place.
        if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
            *problem = QStringLiteral("cannot replace '%1'").arg(destination);
            return false;
        }
        if (!QFile::rename(source, destination)) {
            *problem = QStringLiteral("cannot move '%1' into place").arg(destination);
            return false;
        }
    }
    return true;
}

} // namespace

bool InstallSceneryThread::extractOne(const QString& archive)
{
    Q_EMIT extractingArchive(archive);
    // The staging folder lies inside the scenery folder, so the later move normally stays on one
    // volume. That is why extractAll must create the scenery folder first. QTemporaryDir deletes
    // the staging folder on every return, and being declared before the file and the extractor it
    // is destroyed after them.
    QTemporaryDir staging(QDir(_extractionFolder).filePath(QStringLiteral(".install-XXXXXX")));
    if (!staging.isValid()) {
        fail(archive, tr("the scenery folder '%1' is not writable").arg(_extractionFolder));
        return false;
    }
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(archive, tr("the file could not be read: %1").arg(file.errorString()));
        return false;
    }
    SceneryExtractor extractor(staging.path());
    extractor.setArchiveSize(quint64(file.size()));
    QByteArray chunk;
    try {
        while (!file.atEnd()) {
            // Tested once before each read, so a cancel takes effect between chunks. After the
            // last read nothing tests it any more, and moveIntoPlace runs to its end.
            if (_cancel) {
                fail(archive, tr("cancelled"));
                return false;
            }
            chunk = file.read(_chunkSize);
            // An empty read before the end of the file means that reading failed; without this
            // break the loop would never end. The test for the end of the archive further down
            // then decides whether enough was read.
            if (chunk.isEmpty())
                break;
            extractor.extractBytes(chunk.constData(), size_t(chunk.size()));
            _bytesRead += quint64(chunk.size());
            if (extractor.hasError())
                break;
            // The percentage covers the whole batch, since _bytesRead is not reset between
            // archives: with files of 30 and 70 MB the bar stands at 30 after the first. The test
            // of _totalBytes avoids a division by zero.
            Q_EMIT progress(_totalBytes ? int(_bytesRead * 100 / _totalBytes) : 100);
        }
        if (!extractor.hasError())
            extractor.flush();
    } catch (const std::exception& error) {
        fail(archive, tr("unarchiving failed") + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        return false;
    }
    // Comes before the general error test so that the message can name the refused entry.
    if (!extractor.refusedEntry().isEmpty()) {
        fail(archive, tr("unarchiving failed: the entry '%1' leaves the scenery folder").arg(extractor.refusedEntry()));
        return false;
    }
    // An archive that was cut short may raise no error, so reaching its end is required as well
    // before any file is moved.
    if (extractor.hasError() || !extractor.isAtEndOfArchive()) {
        fail(archive, tr("unarchiving failed"));
        return false;
    }
    QString problem;
    if (!moveIntoPlace(staging.path(), _extractionFolder, &problem)) {
        fail(archive, tr("unarchiving failed: %1").arg(problem));
        return false;
    }
    return true;
}

bool InstallSceneryThread::extractAll()
{
    // The counters start afresh here, before validate adds up the sizes.
    _failed = false;
    _totalBytes = _bytesRead = 0;
    if (!validate())
        return false;
    // Has to be noted before mkpath, because afterwards the folder exists either way and a failed
    // run could not tell whether it may remove it.
    const bool created = !QFileInfo::exists(_extractionFolder);
    if (!QDir().mkpath(_extractionFolder)) {
        // value(0) gives an empty name instead of failing when the list is empty.
        fail(_archives.value(0), tr("the scenery folder '%1' cannot be created").arg(_extractionFolder));
        return false;
    }
    // Stops at the first failure. Archives installed before it stay in place, and those after it
    // are not started.
    while (!_archives.isEmpty() && !_failed)
        extractOne(_archives.takeFirst());
    // By now the staging folder has been deleted by extractOne, and rmdir removes only an empty
    // folder, so scenery from an earlier archive in the batch is kept.
    if (_failed && created)
        QDir().rmdir(_extractionFolder); // only when nothing was installed into it
    return !_failed;
}

// ---- InstallSceneryDialog ---------------------------------------------------------------------

namespace {

// Holds the replaceable file chooser in a function-local static. An empty function makes
// chooseArchives use the platform dialog.
InstallSceneryDialog::ArchiveChooser& archiveChooser()
{
    static InstallSceneryDialog::ArchiveChooser chooser;
    return chooser;
}

QStringList chooseWithPlatformDialog(QWidget* parent)
{
    return QFileDialog::getOpenFileNames(parent, InstallSceneryDialog::tr("Choose scenery to install"),
                                         QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).value(0),
                                         QStringLiteral("Compressed data (*.tar *.gz *.tgz *.zip)"));
}

} // namespace

void InstallSceneryDialog::setArchiveChooser(ArchiveChooser chooser) { archiveChooser() = std::move(chooser); }

InstallSceneryDialog::InstallSceneryDialog(QWidget* parent, QString downloadFolder)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint | Qt::CustomizeWindowHint),
      _downloadFolder(std::move(downloadFolder))
{
    // Settled before the pages are built, because the intro text, the worker's target and
    // extractedPath all use this folder.
    if (_downloadFolder.isEmpty())
        _downloadFolder = QString::fromStdString(defaultDownloadDir().utf8Str());
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("InstallSceneryDialog"));
    resize(528, 311);
    setWindowIcon(QIcon(QStringLiteral(":/app-icon-large")));
    setWindowTitle(tr("Install scenery"));

    auto* layout = new QVBoxLayout(this);
    _stack = new QStackedWidget(this);
    _stack->setObjectName(QStringLiteral("stack"));
    layout->addWidget(_stack);

    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    _introText = new QLabel(page);
    _introText->setObjectName(QStringLiteral("introText"));
    _introText->setWordWrap(true);
    _introText->setOpenExternalLinks(true);
    _introText->setText(
        tr("<p>The easiest way to automatically install scenery is to use Tilepull. If you prefer to download and "
           "install scenery manually, you can use this dialog to extract and install the files in the correct place. "
           "(<a href=\"https://vanesim.org/scenery\"><span style=\"text-decoration: underline; color:#0000ff;\">"
           "Click here to download scenery</span></a>)</p>"
           "<p>Files will be extracted and installed to a 'Scenery' folder inside your chosen downloads location "
           "(currently %1), after which you can delete the archives if you wish.</p>"
           "<p>To begin, click 'Next' and select one or more downloaded scenery archives, which have names such as "
           "'w010n40.tar.gz'</p>")
            .arg(_downloadFolder.toHtmlEscaped()));
    pageLayout->addWidget(_introText);
    pageLayout->addStretch(1);
    // updateUi selects pages by number, so the order of the addWidget calls matters: intro is 0,
    // progress is 1 and results is 2.
    _stack->addWidget(page);

    auto* page2 = new QWidget;
    auto* page2Layout = new QVBoxLayout(page2);
    auto* description = new QLabel(tr("Please wait, verifying and extracting scenery..."), page2);
    description->setObjectName(QStringLiteral("description"));
    page2Layout->addWidget(description);
    _progressText = new QLabel(tr("TextLabel"), page2);
    _progressText->setObjectName(QStringLiteral("progressText"));
    page2Layout->addWidget(_progressText);
    _progressBar = new QProgressBar(page2);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    _progressBar->setMaximum(100);
    _progressBar->setValue(-1);
    page2Layout->addWidget(_progressBar);
    page2Layout->addStretch(1);
    _stack->addWidget(page2);

    auto* page3 = new QWidget;
    auto* page3Layout = new QVBoxLayout(page3);
    _resultsSummary = new QLabel(page3);
    _resultsSummary->setObjectName(QStringLiteral("resultsSummaryLabel"));
    _resultsSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _resultsSummary->setWordWrap(true);
    page3Layout->addWidget(_resultsSummary);
    _stack->addWidget(page3);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    _ok = buttons->button(QDialogButtonBox::Ok);
    _cancelButton = buttons->button(QDialogButtonBox::Cancel);
    // The accept role stays with this button while updateUi changes its label, so "Next" and
    // "Okay" both arrive in accept().
    connect(buttons, &QDialogButtonBox::accepted, this, &InstallSceneryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &InstallSceneryDialog::reject);
    // Must come last, as it uses the stack, the labels and both buttons.
    updateUi();
}

InstallSceneryDialog::~InstallSceneryDialog() = default;

// Empty until the installation has finished, so a caller can tell a cancelled or failed run from a
// successful one.
QString InstallSceneryDialog::extractedPath() const
{
    return _state == Finished ? QDir(_downloadFolder).filePath(QStringLiteral("Scenery")) : QString();
}

// While extracting or after an error this does nothing, so the dialog cannot be accepted without
// an installed result.
void InstallSceneryDialog::accept()
{
    if (_state == Start)
        chooseArchives();
    else if (_state == Finished)
        QDialog::accept();
}

// Also reached by Escape or by closing the window. The wait blocks the GUI thread, so the dialog
// does not close while the worker is still writing.
void InstallSceneryDialog::reject()
{
    if (_worker && _worker->isRunning()) {
        // Stopped between two reads; the staging folder of the archive is removed.
        _worker->requestCancel();
        _worker->wait();
    }
    QDialog::reject();
}

void InstallSceneryDialog::chooseArchives()
{
    const QStringList archives = archiveChooser() ? archiveChooser()(this) : chooseWithPlatformDialog(this);
    // Cancelling the file choice closes the whole dialog rather than returning to the intro page.
    if (archives.isEmpty()) {
        reject();
        return;
    }
    const QString scenery = QDir(_downloadFolder).filePath(QStringLiteral("Scenery"));
    _state = Extracting;
    _worker = std::make_unique<InstallSceneryThread>(scenery, archives);
    // All connections are made before start(), so no early signal is lost. The worker emits them
    // from its own thread while the receivers live in the GUI thread, so Qt queues the calls and
    // widgets are touched only there; the lambda has this as its context for the same reason.
    connect(_worker.get(), &QThread::finished, this, &InstallSceneryDialog::onFinished);
    connect(_worker.get(), &InstallSceneryThread::extractionError, this, &InstallSceneryDialog::onError);
    connect(_worker.get(), &InstallSceneryThread::progress, _progressBar, &QProgressBar::setValue);
    connect(_worker.get(), &InstallSceneryThread::extractingArchive, this,
            [this](const QString& name) { _progressText->setText(tr("Extracting %1").arg(name)); });
    updateUi();
    _worker->start(QThread::InheritPriority);
}

// Writes the summary itself because updateUi leaves that text alone in the Error state.
void InstallSceneryDialog::onError(const QString& file, const QString& message)
{
    _resultsSummary->setText(tr("Problems occured extracting the archive '%1': %2").arg(file, message));
    _state = Error;
    updateUi();
}

// QThread emits finished after a failed run too. The error signal was sent earlier from the same
// thread and is delivered first, so the Error state is already set and must not be overwritten.
void InstallSceneryDialog::onFinished()
{
    if (_state != Error)
        _state = Finished;
    updateUi();
}

void InstallSceneryDialog::updateUi()
{
    switch (_state) {
    case Start:
        _ok->setText(tr("Next"));
        _stack->setCurrentIndex(0);
        break;
    case Extracting:
        _ok->setEnabled(false);
        // Cancel stays usable here and leads to reject(), which stops the worker.
        _cancelButton->setEnabled(true); // stops the worker between two reads
        _stack->setCurrentIndex(1);
        _progressText->setText(tr("Extracting"));
        break;
    case Finished:
        _ok->setEnabled(true);
        _ok->setText(tr("Okay"));
        // The files are already in place, so there is nothing left to cancel and only "Okay"
        // remains.
        _cancelButton->setEnabled(false);
        _stack->setCurrentIndex(2);
        _resultsSummary->setText(tr("Successfully installed the scenery files to '%1'. This location will be added "
                                    "to the list of additional sceneries to be used.")
                                     .arg(extractedPath()));
        break;
    case Error:
        _ok->setEnabled(false);
        _cancelButton->setEnabled(true);
        _stack->setCurrentIndex(2);
        break;
    }
}
