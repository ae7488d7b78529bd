// The GUI manager's two hot paths against their references:
//  - measuring and arranging a dialog of 1,031 widgets in five levels of boxes and tables
//    (vbox, hbox, 2 x 2 tables, vbox, leaves), against Qt Widgets' QVBoxLayout, QHBoxLayout
//    and QGridLayout over the same tree, invalidated and given a geometry (setGeometry) each
//    time; the leaves answer fixed size hints, as the layout's leaves measure with a fixed
//    width per character, so both sides time the layout alone;
//  - the registry's scan of 300 unchanged dialog files in three folders through the
//    navigation cache, against the floor of that work: a directory listing, each file's
//    time, and the same two bound SELECTs per file (its stamp, its dialog name) through the
//    SQLite C API on the same tables.

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "src/GUI/dialogs/layout.hpp"
#include "src/GUI/new_gui.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kHBoxes = 5, kTables = 5, kLeaves = 9;
constexpr int kCharWidth = 7, kPointSize = 15;

// ---- Layout ------------------------------------------------------------------------------

/// The leaf widgets: a button, a text and an input in turn, with labels of varying length.
std::string leafLabel(int i) { return std::string(size_t(3 + i % 11), 'x'); }
const char* leafKind(int i)
{
    static const char* kinds[] = {"button", "text", "input"};
    return kinds[i % 3];
}

KSPropertyNode_ptr dialogTree()
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    root->setStringValue("layout", "vbox");
    int leaf = 0;
    for (int h = 0; h < kHBoxes; ++h) {
        KSPropertyNode* hbox = root->getChild("group", h, true);
        hbox->setStringValue("layout", "hbox");
        for (int t = 0; t < kTables; ++t) {
            KSPropertyNode* table = hbox->getChild("group", t, true);
            table->setStringValue("layout", "table");
            for (int cell = 0; cell < 4; ++cell) {
                KSPropertyNode* vbox = table->getChild("group", cell, true);
                vbox->setStringValue("layout", "vbox");
                vbox->setIntValue("row", cell / 2);
                vbox->setIntValue("col", cell % 2);
                for (int l = 0; l < kLeaves; ++l, ++leaf) {
                    KSPropertyNode* widget = vbox->getChild(leafKind(leaf), l / 3, true);
                    widget->setStringValue(leaf % 3 == 0 ? "legend" : "label", leafLabel(leaf));
                    if (leaf % 5 == 0)
                        widget->setBoolValue("stretch", true);
                }
            }
        }
    }
    return root;
}

void BM_Layout_Ours(benchmark::State& state)
{
    AVDialogLayout::setMeasure([](const char* text) { return float(kCharWidth * std::strlen(text)); }, kPointSize);
    KSPropertyNode_ptr tree = dialogTree();
    int extra = 0;
    for (auto _ : state) {
        AVDialogLayout layout(tree.get());
        const AVDialogLayout::Pass pass; // as a dialog lays itself out
        int w = 0, h = 0;
        layout.preferredSize(w, h);
        layout.arrange(0, 0, w + extra, h + extra);
        extra ^= 1;
        benchmark::DoNotOptimize(tree->getIntValue("width"));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (1 + kHBoxes + kHBoxes * kTables * 5 + kHBoxes * kTables * 4 * kLeaves));
}

/// A widget whose size hint is fixed: the preferred size a leaf of ours measures to.
class FixedWidget : public QWidget
{
public:
    FixedWidget(QSize hint, bool stretch) : _hint(hint)
    {
        setSizePolicy(stretch ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return _hint; }
    QSize minimumSizeHint() const override { return _hint; }

private:
    QSize _hint;
};

void BM_Layout_Qt(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "gui_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit Qt's own statics (the default locale among them) go before a
    // static application's destructor, which then reads and frees what they freed.
    static QApplication* const app = new QApplication(argc, argv);
    (void)app;

    QWidget top;
    std::vector<QLayout*> layouts;
    auto* rootBox = new QVBoxLayout(&top);
    layouts.push_back(rootBox);
    int leaf = 0;
    for (int h = 0; h < kHBoxes; ++h) {
        auto* hbox = new QHBoxLayout;
        rootBox->addLayout(hbox);
        layouts.push_back(hbox);
        for (int t = 0; t < kTables; ++t) {
            auto* grid = new QGridLayout;
            hbox->addLayout(grid);
            layouts.push_back(grid);
            for (int cell = 0; cell < 4; ++cell) {
                auto* vbox = new QVBoxLayout;
                grid->addLayout(vbox, cell / 2, cell % 2);
                layouts.push_back(vbox);
                for (int l = 0; l < kLeaves; ++l, ++leaf) {
                    // The size of our leaf: its text and the padding of its kind.
                    const int width = kCharWidth * int(leafLabel(leaf).size()) + 10;
                    vbox->addWidget(new FixedWidget(QSize(width, 25), leaf % 5 == 0));
                }
            }
        }
    }
    const QSize size = rootBox->sizeHint();
    int extra = 0;
    for (auto _ : state) {
        for (QLayout* layout : layouts)
            layout->invalidate();
        rootBox->setGeometry(QRect(0, 0, size.width() + extra, size.height() + extra));
        extra ^= 1;
        benchmark::DoNotOptimize(rootBox->geometry());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (1 + kHBoxes + kHBoxes * kTables * 5 + kHBoxes * kTables * 4 * kLeaves));
}

// ---- Registry scan --------------------------------------------------------------------------

constexpr int kFolders = 3, kFilesPerFolder = 100;

struct ScanFixture {
    bench::NavCacheFixture nav{"gui-bench"};
    std::vector<KSPath> folders;
    bool floorFilled = false; // the floor's database holds the files' rows
    ScanFixture()
    {
        for (int f = 0; f < kFolders; ++f) {
            const KSPath folder = nav.home.path() / ("dialogs" + std::to_string(f));
            keelson::Dir(folder).create(0755);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::ofstream out((folder / ("d" + std::to_string(i) + ".xml")).utf8Str());
                out << "<PropertyList><name>dialog-" << f << "-" << i << "</name><layout>vbox</layout>"
                    << "<text><label>Text " << i << "</label></text></PropertyList>\n";
            }
            folders.push_back(folder);
        }
    }
};

ScanFixture& scanFixture()
{
    static ScanFixture fixture;
    return fixture;
}

void BM_Scan_Ours(benchmark::State& state)
{
    ScanFixture& fixture = scanFixture();
    NewGUI gui;
    for (const KSPath& folder : fixture.folders)
        gui.scanDialogFolder(folder); // the first scan stamps the files
    for (auto _ : state) {
        for (const KSPath& folder : fixture.folders)
            gui.scanDialogFolder(folder);
        benchmark::DoNotOptimize(gui.dialogFiles().size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}

/// The same tables as the navigation cache, filled with the same rows, in a database of its
/// own; per file one stamp and one name looked up by bound parameter.
void BM_Scan_SQLiteFloor(benchmark::State& state)
{
    ScanFixture& fixture = scanFixture();
    sqlite3* db = nullptr;
    const std::string file = (fixture.nav.home.path() / "floor.sqlite").utf8Str();
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* insertStamp = nullptr;
    sqlite3_stmt* insertName = nullptr;
    // Filled by the first run only: the program runs this benchmark in many short runs, and
    // each filling ends in a commit that waits for the disk.
    if (!fixture.floorFilled) {
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS properties (key VARCHAR, value VARCHAR);"
                     "CREATE TABLE IF NOT EXISTS stat_cache (path VARCHAR unique, stamp INT);"
                     "DELETE FROM properties; DELETE FROM stat_cache;",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO stat_cache (path, stamp) VALUES (?, ?)", -1, &insertStamp, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO properties (key, value) VALUES (?, ?)", -1, &insertName, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const KSPath& folder : fixture.folders)
            for (const auto& entry : std::filesystem::directory_iterator(folder.utf8Str())) {
                const std::string path = entry.path().string();
                const auto stamp = entry.last_write_time().time_since_epoch().count();
                sqlite3_bind_text(insertStamp, 1, path.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(insertStamp, 2, int64_t(stamp));
                sqlite3_step(insertStamp);
                sqlite3_reset(insertStamp);
                sqlite3_bind_text(insertName, 1, path.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insertName, 2, entry.path().stem().c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insertName);
                sqlite3_reset(insertName);
            }
        fixture.floorFilled = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    sqlite3_stmt* readStamp = nullptr;
    sqlite3_stmt* readName = nullptr;
    sqlite3_prepare_v2(db, "SELECT stamp FROM stat_cache WHERE path=?", -1, &readStamp, nullptr);
    sqlite3_prepare_v2(db, "SELECT value FROM properties WHERE key=?", -1, &readName, nullptr);
    std::map<std::string, std::string> names;
    for (auto _ : state) {
        for (const KSPath& folder : fixture.folders) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (const auto& entry : std::filesystem::directory_iterator(folder.utf8Str())) {
                if (entry.path().extension() != ".xml")
                    continue;
                const std::string path = entry.path().string();
                const auto stamp = int64_t(entry.last_write_time().time_since_epoch().count());
                sqlite3_bind_text(readStamp, 1, path.c_str(), -1, SQLITE_TRANSIENT);
                const bool same = sqlite3_step(readStamp) == SQLITE_ROW && sqlite3_column_int64(readStamp, 0) == stamp;
                sqlite3_reset(readStamp);
                if (!same)
                    continue;
                sqlite3_bind_text(readName, 1, path.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(readName) == SQLITE_ROW)
                    names[reinterpret_cast<const char*>(sqlite3_column_text(readName, 0))] = path;
                sqlite3_reset(readName);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(names.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
    for (sqlite3_stmt* statement : {insertStamp, insertName, readStamp, readName})
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Fifteen runs of a third of the time the program gives a run, so the five runs' time they
// had. The program runs its repetitions shuffled, and in short turns both sides of a ratio
// see the same stretch of the machine. With five runs of a tenth of a second, one side's back
// to back, both scans grew faster from run to run through one quiet run of the program (ours
// 3.97 to 3.37 ms, the floor's after them 3.93 to 2.65 ms), and the ratio read 1.20 there
// and 0.90 in the next run.
void shortTurns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(15)->MinTime(keelson::bench::benchMinTime() / 3)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Layout_Ours)->Apply(shortTurns);
BENCHMARK(BM_Layout_Qt)->Apply(shortTurns);
BENCHMARK(BM_Scan_Ours)->Apply(shortTurns);
BENCHMARK(BM_Scan_SQLiteFloor)->Apply(shortTurns);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Layout_Ours", "BM_Layout_Qt", "measure and arrange a dialog of 1,031 widgets in five levels",
         "Qt Widgets' box and grid layouts, setGeometry of the same tree", 1.0},
        {"BM_Scan_Ours", "BM_Scan_SQLiteFloor", "scan 300 unchanged dialog files in three folders",
         "directory listing and the same bound SELECTs through SQLite's C API", 1.2},
    });
}
