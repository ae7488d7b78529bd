/*
 * Builds real archives with shell tools, feeds them to the scenery installer and checks what lands
 * on disk, which messages come out and how progress runs. The fixture names a work folder for the
 * archives and a target, Downloads/Scenery in the test's home, whose absence can prove that
 * nothing was written. Except in the dialog test, extractAll() is called directly on the test's
 * thread, so the signal handlers have filled their lists when it returns. The dialog test goes
 * through accept() and has to wait for the worker's thread and then for queued events.
 */
#include "addons_test_support.hpp"

#include "src/Launcher/addons/scenery_installer.hpp"

#include <QDirIterator>
#include <QSignalSpy>

#include <cstdlib>

namespace {

using addonstest::AddonsTest;
using addonstest::readFile;
using addonstest::writeFile;

class SceneryInstallerTest : public AddonsTest
{
protected:
    void SetUp() override
    {
        AddonsTest::SetUp();
        work = folder("work");
        // Only the path is built; the folder is not created here. Tests rely on that when they
        // take a missing folder as proof that a run wrote nothing.
        scenery = QDir(homeFolder()).filePath("Downloads/Scenery");
    }
    /// Runs a shell script in the work folder (the archives are made by the Debian tools).
    void shell(const QString& script)
    {
        // Both values go in through one arg() call, so a percent sequence inside the path or the
        // script is not taken for a placeholder. The single quotes allow spaces in the work path.
        const QString command = QStringLiteral("cd '%1' && set -e && %2").arg(work, script);
        // ASSERT_EQ returns from this helper only, which is why it is void. A failed script marks
        // the test as failed, but the calling test runs on.
        ASSERT_EQ(std::system(command.toUtf8().constData()), 0) << command.toStdString();
    }
    QString archive(const QString& name) const { return QDir(work).filePath(name); }
    /// Every file and link under `root`, relative to it.
    static QStringList entries(const QString& root)
    {
        QStringList list;
        // Hidden brings in dot names such as a leftover staging folder, and System brings in
        // dangling links, which would otherwise go unseen. Links to folders are listed but not
        // entered.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            list.append(QDir(root).relativeFilePath(it.next()));
        // The iterator's order depends on the file system, so the list is sorted to be comparable
        // with a fixed one.
        list.sort();
        return list;
    }
    // What one run reported: the result of extractAll(), the errors as "file name: message", and
    // the percentages in the order they were sent.
    struct Run {
        bool ok = false;
        QStringList errors;
        QList<int> progress;
    };
    // Runs the installer on the calling thread by using extractAll() instead of start(), so no
    // event loop is needed and the result is complete on return.
    Run install(const QStringList& archives, qint64 chunk = InstallSceneryThread::kChunkSize)
    {
        InstallSceneryThread worker(scenery, archives);
        worker.setChunkSize(chunk);
        Run run;
        // The folder is cut from the file name, so the expected messages do not depend on where
        // the work folder lies.
        QObject::connect(&worker, &InstallSceneryThread::extractionError,
                         [&](const QString& file, const QString& msg) { run.errors.append(QFileInfo(file).fileName() + ": " + msg); });
        QObject::connect(&worker, &InstallSceneryThread::progress, [&](int percent) { run.progress.append(percent); });
        run.ok = worker.extractAll();
        return run;
    }

    QString work;
    QString scenery;
};

TEST_F(SceneryInstallerTest, TarAndZipArchivesLandUnderTerrainAndObjectsByteForByte)
{
    // Tile folders at the top of an archive go under Terrain, while a top-level Objects folder
    // keeps its place. Random bytes hardly compress, so the 300000-byte tile needs at least five
    // reads of 65536 bytes and gives the progress checks below something to see.
    shell("mkdir -p w130n40/w124n49 Objects/w130n40/w124n49 e120s30/e124s31 && "
          "head -c 300000 /dev/urandom > w130n40/w124n49/1234.stg && "
          "printf 'OBJECT_SHARED x.ac 1 2 3 4\\n' > Objects/w130n40/w124n49/x.stg && "
          "tar czf w130n40.tar.gz w130n40 Objects && "
          "printf 'tile\\n' > e120s30/e124s31/5678.stg && zip -qr E120S30.zip e120s30");
    // Scenery installed before stays as it is.
    writeFile(QDir(scenery).filePath("Terrain/w010n40/w005n45/old.stg"), "old tile\n");

    const Run run = install({archive("w130n40.tar.gz"), archive("E120S30.zip")}, 65536);
    ASSERT_TRUE(run.ok) << run.errors.join('\n').toStdString();
    EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/w130n40/w124n49/1234.stg")),
              readFile(archive("w130n40/w124n49/1234.stg")));
    EXPECT_EQ(readFile(QDir(scenery).filePath("Objects/w130n40/w124n49/x.stg")), "OBJECT_SHARED x.ac 1 2 3 4\n");
    EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/e120s30/e124s31/5678.stg")), "tile\n");
    EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/w010n40/w005n45/old.stg")), "old tile\n");
    EXPECT_FALSE(entries(scenery).join(' ').contains(".install-")) << "no staging folder is left";

    // The percentage runs over both archives together and ends at 100.
    ASSERT_GE(run.progress.size(), 3);
    // is_sorted() allows repeats, so the same percentage may be sent twice. The check of the first
    // value rules out a single jump to 100.
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_LT(run.progress.front(), 100);
    EXPECT_EQ(run.progress.back(), 100);
}

TEST_F(SceneryInstallerTest, ArchiveNamesMustHoldATileName)
{
    // The accepted names hold a letter with three digits and a letter with two, in upper or lower
    // case, and other text may stand in front. w13n40 has a digit too few, the bars in |120|30 do
    // not count as letters, and tar.w130n40.gz has the tile name but not the right ending after
    // it.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"w130n40.tar.gz", true}, {"E120S30.zip", true},     {"w010n40.tgz", true},
        {"my-w010n40.tar", true}, {"scenery.tar.gz", false}, {"|120|30.zip", false},
        {"w13n40.tar.gz", false}, {"tar.w130n40.gz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallSceneryThread::isSceneryArchiveName(QString::fromLatin1(c.name)), c.accepted) << c.name;

    // The first wrong name ends the run before anything is written, also for good archives.
    shell("mkdir -p w130n40/w124n49 && printf 'a\\n' > w130n40/w124n49/1.stg && tar czf w130n40.tar.gz w130n40 && "
          "cp w130n40.tar.gz scenery.tar.gz && cp w130n40.tar.gz '|120|30.zip' && "
          "for i in $(seq 400); do echo 'just some text, no archive'; done > w010n40.tgz");
    // The first two are copies of the good archive, so only their names can cause the refusal.
    // w010n40.tgz has a valid name but holds plain text, so its refusal comes from the content.
    const struct {
        const char* bad;
        const char* message;
    } refusals[] = {
        {"scenery.tar.gz", "scenery.tar.gz: scenery archive name is not correct."},
        {"|120|30.zip", "|120|30.zip: scenery archive name is not correct."},
        {"w010n40.tgz", "w010n40.tgz: file does not appear to be a scenery archive."},
    };
    for (const auto& r : refusals) {
        // The good archive stands first on purpose: an installer that checked each archive just
        // before extracting it would already have written this one when it met the bad one.
        const Run run = install({archive("w130n40.tar.gz"), archive(QString::fromLatin1(r.bad))});
        EXPECT_FALSE(run.ok) << r.bad;
        EXPECT_EQ(run.errors, QStringList{QString::fromUtf8(r.message)});
        EXPECT_FALSE(QFileInfo::exists(scenery)) << r.bad << ": nothing is extracted";
    }
}

TEST_F(SceneryInstallerTest, EntriesNeverLeaveTheSceneryFolder)
{
    // Hostile archives written with Python's tarfile and zipfile: climbing out of Objects,
    // absolute names, a symbolic link and a hard link pointing outside with a file below the
    // link, each beside a good tile. Links are never made, so the file below one lands in a
    // plain folder inside the tile.
    shell("python3 - <<'EOF'\n"
          "import io, tarfile, zipfile\n"
          "def add(t, name, data=b'evil\\n', kind=tarfile.REGTYPE, link=''):\n"
          "    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link\n"
          "    info.size = len(data) if kind == tarfile.REGTYPE else 0\n"
          "    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
          "def tar(name, entries):\n"
          "    with tarfile.open(name, 'w:gz') as t:\n"
          "        for e in entries: add(t, *e)\n"
          "        add(t, 'w130n40/w124n49/good.stg', b'good\\n')\n"
          "tar('w130n40-climb.tar.gz', [('Objects/../../evil.txt',)])\n"
          "tar('w130n40-absolute.tar.gz', [('/tmp/lch11-absolute-evil.txt',)])\n"
          "tar('w130n40-links.tar.gz', [('w130n40/link', b'', tarfile.SYMTYPE, '../../..'),\n"
          "                             ('w130n40/link/evil2.txt',),\n"
          "                             ('w130n40/hard', b'', tarfile.LNKTYPE, '/etc/passwd')])\n"
          "with zipfile.ZipFile('e120s30.zip', 'w') as z:\n"
          "    z.writestr(zipfile.ZipInfo('../zip-evil.txt'), b'evil\\n')\n"
          "    z.writestr(zipfile.ZipInfo('/tmp/lch11-zip-absolute.txt'), b'evil\\n')\n"
          "    z.writestr('w130n40/w124n49/good.stg', b'good\\n')\n"
          "EOF");
    // Lists what the home folder holds apart from Downloads, so that a stray file shows up as a
    // difference between two calls.
    const auto outside = [this] {
        QStringList list;
        for (const QString& entry : entries(homeFolder()))
            if (!entry.startsWith("Downloads"))
                list.append(entry);
        return list;
    };
    // Taken after the script has run, so the archives themselves cannot count as stray files.
    const QStringList before = outside();
    const struct {
        const char* archive;
        const char* refusal; // empty: the unsafe entries are skipped, the rest installs
    } cases[] = {
        {"w130n40-climb.tar.gz",
         "w130n40-climb.tar.gz: unarchiving failed: the entry 'Objects/../../evil.txt' leaves the scenery folder"},
        {"w130n40-absolute.tar.gz",
         "w130n40-absolute.tar.gz: unarchiving failed: the entry '/tmp/lch11-absolute-evil.txt' leaves the scenery "
         "folder"},
        {"w130n40-links.tar.gz", ""},
        {"e120s30.zip", ""},
    };
    for (const auto& c : cases) {
        // Each case starts without a scenery folder. Otherwise the good tile of an earlier case
        // could satisfy the check for this one, and a refused archive would seem to have left a
        // folder.
        QDir(scenery).removeRecursively();
        const Run run = install({archive(QString::fromLatin1(c.archive))});
        SCOPED_TRACE(c.archive);
        EXPECT_EQ(run.errors.join('\n').toStdString(), c.refusal);
        EXPECT_EQ(outside(), before) << "nothing is written outside the Scenery folder";
        // These two paths lie outside the home folder, where outside() does not look, so they are
        // checked by name.
        EXPECT_FALSE(QFileInfo::exists("/tmp/lch11-absolute-evil.txt"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/lch11-zip-absolute.txt"));
        for (const QString& entry : entries(scenery)) {
            // isSymLink() looks at the entry itself and not at its target, so a dangling link is
            // caught too.
            EXPECT_FALSE(QFileInfo(QDir(scenery).filePath(entry)).isSymLink()) << entry.toStdString();
            // evil.txt is compared as a whole path, so link/evil2.txt inside the tile may exist.
            // The other two words must not appear at any depth.
            EXPECT_FALSE(entry == "evil.txt" || entry.contains("hard") || entry.contains("zip-evil")) << entry.toStdString();
        }
        if (run.ok)
            EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/w130n40/w124n49/good.stg")), "good\n");
        else
            EXPECT_FALSE(QFileInfo::exists(scenery)) << "a refused archive leaves no folder";
    }
}

TEST_F(SceneryInstallerTest, BrokenArchivesAndCancelsLeaveNoHalfTile)
{
    // The cut archive keeps 300000 bytes of more than 800000, so it ends inside the first
    // 400000-byte file. The bad one keeps its full length, as conv=notrunc leaves the rest alone,
    // but seven bytes at offset 5000 are overwritten within the compressed data.
    shell("mkdir -p w130n40/w124n49 && head -c 400000 /dev/urandom > w130n40/w124n49/1.stg && "
          "head -c 400000 /dev/urandom > w130n40/w124n49/2.stg && tar czf w130n40.tar.gz w130n40 && "
          "head -c 300000 w130n40.tar.gz > w130n40-cut.tar.gz && "
          "cp w130n40.tar.gz w130n40-bad.tar.gz && printf 'garbage' | dd of=w130n40-bad.tar.gz bs=1 seek=5000 conv=notrunc 2>/dev/null");
    // This older tile has the same path as one in the archives, so a partial install would show as
    // changed content or as an extra file.
    writeFile(QDir(scenery).filePath("Terrain/w130n40/w124n49/1.stg"), "installed before\n");

    for (const char* broken : {"w130n40-cut.tar.gz", "w130n40-bad.tar.gz"}) {
        const Run run = install({archive(QString::fromLatin1(broken))});
        EXPECT_FALSE(run.ok) << broken;
        // This must be an ASSERT, because front() on an empty list below is not allowed.
        ASSERT_EQ(run.errors.size(), 1) << broken;
        EXPECT_TRUE(run.errors.front().contains("unarchiving failed")) << run.errors.front().toStdString();
        // Comparing the full listing also proves that neither 2.stg nor a staging folder is left.
        EXPECT_EQ(entries(scenery), (QStringList{"Terrain", "Terrain/w130n40", "Terrain/w130n40/w124n49",
                                                 "Terrain/w130n40/w124n49/1.stg"}))
            << broken;
        EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/w130n40/w124n49/1.stg")), "installed before\n");
    }

    // A cancel arrives between two reads: the archive's staging folder goes, nothing moves in.
    InstallSceneryThread worker(scenery, {archive("w130n40.tar.gz")});
    worker.setChunkSize(4096);
    QStringList errors;
    // The handler runs directly inside extractAll(), so the cancel comes at the first progress
    // report without a second thread or any timing. Small reads of 4096 bytes leave most of the
    // archive unread at that point.
    QObject::connect(&worker, &InstallSceneryThread::progress, [&](int) { worker.requestCancel(); });
    QObject::connect(&worker, &InstallSceneryThread::extractionError,
                     [&](const QString&, const QString& msg) { errors.append(msg); });
    EXPECT_FALSE(worker.extractAll());
    EXPECT_EQ(errors, QStringList{"cancelled"});
    EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/w130n40/w124n49/1.stg")), "installed before\n");
    EXPECT_FALSE(QFileInfo::exists(QDir(scenery).filePath("Terrain/w130n40/w124n49/2.stg")));
    // The four entries are Terrain, its two tile folders and the old 1.stg.
    EXPECT_EQ(entries(scenery).size(), 4);

    // A download folder that cannot hold a Scenery folder (a file stands in its place) gives
    // a message and makes nothing.
    const QString notAFolder = writeFile(QDir(homeFolder()).filePath("not-a-folder"), "x");
    // A folder below a plain file cannot be created by any user, whereas missing write permission
    // would not stop a test run as root.
    InstallSceneryThread denied(QDir(notAFolder).filePath("Scenery"), {archive("w130n40.tar.gz")});
    QStringList deniedErrors;
    QObject::connect(&denied, &InstallSceneryThread::extractionError,
                     [&](const QString&, const QString& msg) { deniedErrors.append(msg); });
    EXPECT_FALSE(denied.extractAll());
    EXPECT_EQ(deniedErrors, QStringList{"the scenery folder '" + QDir(notAFolder).filePath("Scenery") + "' cannot be created"});
    EXPECT_EQ(addonstest::readFile(notAFolder), "x");
}

TEST_F(SceneryInstallerTest, DialogRunsTheWorkerAndReportsTheSceneryFolder)
{
    shell("mkdir -p w130n40/w124n49 && printf 'a\\n' > w130n40/w124n49/1.stg && tar czf w130n40.tar.gz w130n40");
    const QString downloads = QDir(homeFolder()).filePath("Downloads");
    {
        // Replaces the file picker with a fixed answer, so no window waits for a user. The chooser
        // is static and serves each dialog made after this.
        InstallSceneryDialog::setArchiveChooser([&](QWidget*) { return QStringList{archive("w130n40.tar.gz")}; });
        InstallSceneryDialog dialog(nullptr, downloads);
        EXPECT_TRUE(dialog.extractedPath().isEmpty());
        // With archives chosen, accept() does not close the dialog but starts the worker and moves
        // to Extracting.
        dialog.accept();
        ASSERT_EQ(dialog.state(), InstallSceneryDialog::Extracting);
        QSignalSpy finished(dialog.worker(), &QThread::finished);
        // The count is checked first because wait() returns only for a signal that arrives after
        // it was called.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
        // Signals from the worker's thread reach the dialog as queued events, so those still
        // waiting are delivered before its state is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.state(), InstallSceneryDialog::Finished);
        EXPECT_EQ(dialog.extractedPath(), QDir(downloads).filePath("Scenery"));
        EXPECT_EQ(readFile(QDir(scenery).filePath("Terrain/w130n40/w124n49/1.stg")), "a\n");
    }
    {
        // Choosing nothing rejects the whole dialog.
        InstallSceneryDialog::setArchiveChooser([](QWidget*) { return QStringList{}; });
        InstallSceneryDialog dialog(nullptr, downloads);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        dialog.accept();
        EXPECT_EQ(rejected.count(), 1);
        EXPECT_TRUE(dialog.extractedPath().isEmpty());
    }
    {
        // An empty download folder means the default one.
        InstallSceneryDialog dialog(nullptr, QString());
        EXPECT_FALSE(dialog.downloadFolder().isEmpty());
    }
    // The chooser outlives this test, so it is cleared to keep a later dialog from getting the
    // empty choice.
    InstallSceneryDialog::setArchiveChooser({});
}

} // namespace

// Fontconfig keeps its first font set until the process ends; the installer's rich text is
// what asks for it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
