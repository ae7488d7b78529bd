// Typing "petrel" into the aircraft search over 5,000 rows: each character re-filters and
// re-sorts the launcher's search view (AircraftProxyModel), against a QSortFilterProxyModel
// with a fixed-string filter on the title over a QStandardItemModel holding the same values
// (names, descriptions, URIs, ratings), sorted the same way.

#include "bench/common/ratio_reporter.hpp"
#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/aircraft_proxy_model.hpp"

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using R = AircraftItemModel::Roles;
constexpr int kRows = 5000;
const char* const kWords[] = {"Petrel", "Heron", "Kite", "Swift", "Tern", "Gull", "Wren", "Skua"};

std::unique_ptr<QStandardItemModel> makeSource()
{
    auto model = std::make_unique<QStandardItemModel>();
    for (int i = 0; i < kRows; ++i) {
        const QString name = QStringLiteral("%1 %2").arg(QLatin1String(kWords[(i * 7) % 8])).arg(i % 613);
        auto* item = new QStandardItem(name);
        item->setData(name, R::VariantNameRole);
        item->setData(QStringLiteral("A light aircraft number %1 of the %2 family").arg(i).arg(kWords[i % 8]),
                      R::DescriptionRole);
        item->setData(QStringLiteral("file:///aircraft/a%1/a%1-set.xml").arg(i), R::UriRole);
        item->setData(int(LocalAircraftCache::NotPackaged), R::PackageStatusRole);
        item->setData(0, R::VariantCountRole);
        for (int r = 0; r < 4; ++r)
            item->setData((i + r) % 6, R::RatingFDMRole + r);
        model->appendRow(item);
    }
    return model;
}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "aircraft_filter_bench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics (the default locale among them) go before a
    // static application's destructor, which then reads and frees what they freed.
    static QCoreApplication* const instance = new QCoreApplication(argc, argv);
    return *instance;
}

const QString kTyped = QStringLiteral("petrel");

void BM_AircraftProxy_Typing(benchmark::State& state)
{
    app();
    const auto source = makeSource();
    AircraftProxyModel proxy(nullptr, source.get());
    int rows = 0;
    for (auto _ : state) {
        for (int n = 1; n <= kTyped.size(); ++n) {
            proxy.setAircraftFilterString(kTyped.left(n));
            rows += proxy.rowCount();
        }
        proxy.setAircraftFilterString(QString());
    }
    benchmark::DoNotOptimize(rows);
}

void BM_QSortFilterProxy_Typing(benchmark::State& state)
{
    app();
    const auto source = makeSource();
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(source.get());
    proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setSortRole(R::VariantNameRole);
    proxy.setFilterRole(Qt::DisplayRole);
    proxy.setDynamicSortFilter(true);
    proxy.sort(0);
    int rows = 0;
    for (auto _ : state) {
        for (int n = 1; n <= kTyped.size(); ++n) {
            proxy.setFilterFixedString(kTyped.left(n));
            rows += proxy.rowCount();
        }
        proxy.setFilterFixedString(QString());
    }
    benchmark::DoNotOptimize(rows);
}

} // namespace

BENCHMARK(BM_AircraftProxy_Typing)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_QSortFilterProxy_Typing)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_AircraftProxy_Typing", "BM_QSortFilterProxy_Typing",
         "typing a 6-letter search over 5,000 aircraft rows (re-filter and sort per character)",
         "QSortFilterProxyModel over QStandardItemModel, same values", 1.5},
    });
}
