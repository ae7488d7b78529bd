#pragma once
// The list behind the launcher's airport and navaid search fields (QML type NavaidSearch).
//
// A search lists the objects whose ident equals the text at once (inside setSearch, so a code
// the user typed is a result before anything else happens), then starts a name search of the
// navigation cache on a thread of its own and polls it every 100 ms, adding each batch it
// found, until it completes. A row found both ways is listed once. A new search, clear() or
// setItems() ends the running name search, so its late results never join another list.
//
// Objects load from the cache only when a row is shown (or, with airports only, to sort by
// longest runway). A row whose object no longer loads shows empty values; nothing throws.
// GUI thread only; the name search's thread is touched only through its locked hand-over.
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/positioned.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

class NavaidSearchModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isSearchActive READ isSearchActive NOTIFY searchActiveChanged)
    Q_PROPERTY(bool haveExistingSearch READ haveExistingSearch NOTIFY haveExistingSearchChanged)
    Q_PROPERTY(bool airportsOnly READ airportsOnly WRITE setAirportsOnly NOTIFY airportsOnlyChanged)
    Q_PROPERTY(int maxResults READ maxResults WRITE setMaxResults NOTIFY maxResultsChanged)
    Q_PROPERTY(int numResults READ numResults NOTIFY searchActiveChanged)
    Q_PROPERTY(qlonglong exactMatch READ exactMatch NOTIFY searchActiveChanged)
public:
    enum AircraftType { Unknown = 0, Airplane = 1, Seaplane = 2, Helicopter = 3, Airship = 4 };
    Q_ENUM(AircraftType)

    // Shared with the carriers list, so that one page delegate shows both.
    enum Roles {
        GeodRole = Qt::UserRole + 1, // 257
        GuidRole,
        IdentRole,
        NameRole,
        IconRole,
        TypeRole,
        NavFrequencyRole,
    };

    // How often the name search is asked for what it found.
    static constexpr int kPollIntervalMs = 100;

    explicit NavaidSearchModel(QObject* parent = nullptr);
    ~NavaidSearchModel() override;

    Q_INVOKABLE void setSearch(const QString& text, AircraftType aircraft);
    Q_INVOKABLE void setSearch(const QString& text) { setSearch(text, Unknown); }
    Q_INVOKABLE void clear();
    // The row id at a position of the whole result list (not limited by maxResults); 0 outside.
    Q_INVOKABLE qlonglong guidAtIndex(int index) const;

    // Shows the given objects (the recent locations) in place of a search.
    void setItems(const AVPositionedList& items);

    bool isSearchActive() const { return m_searchActive; }
    bool haveExistingSearch() const { return m_searchActive || !m_items.empty(); }
    bool airportsOnly() const { return m_airportsOnly; }
    void setAirportsOnly(bool on);
    int maxResults() const { return m_maxResults; }
    void setMaxResults(int max);
    int numResults() const { return int(m_ids.size()); }
    qlonglong exactMatch() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The poll timer, for tests that drive time.
    QTimer* pollTimer() { return &m_pollTimer; }

signals:
    void searchComplete();
    void searchActiveChanged();
    void haveExistingSearchChanged();
    void airportsOnlyChanged();
    void maxResultsChanged();

private slots:
    void onSearchResultsPoll();

private:
    void endSearch();
    void sortByRunwayLength();
    const AVPositionedRef& itemAt(int row) const;

    std::vector<PositionedID> m_ids;
    mutable AVPositionedList m_items; // as long as m_ids; an empty entry loads on first use
    QSet<PositionedID> m_listed;
    bool m_searchActive = false;
    bool m_airportsOnly = false;
    int m_maxResults = 0;
    std::unique_ptr<NavDataCache::ThreadedGUISearch> m_search;
    QTimer m_pollTimer;
};
