#pragma once
// One filtered, sorted view of the launcher's aircraft list: installed, with updates,
// browse (minimum ratings), search and favourites are five instances over the one item
// model, differing only in the flags set on them.
//
// Rows are kept by install status, favourite flag, search text and minimum ratings, and
// sorted by the principal's name without regard to case, the URI breaking ties. A search
// of a catalogue package needs every word of the text somewhere in the package; a local
// aircraft needs the whole text in its title, description or one variant name.
//
// The source is any model speaking the aircraft item model's roles (tests and benchmarks
// hand a plain model); the URI look-ups need an AircraftItemModel and answer nothing
// otherwise. Nothing thrown by a look-up reaches the pages: a stale URI is logged and
// dropped. GUI thread only.

#include <QList>
#include <QSortFilterProxyModel>
#include <QUrl>

#include <memory>

class AircraftItemModel;

class AircraftProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QList<int> ratings READ ratings WRITE setRatings NOTIFY ratingsChanged)
    Q_PROPERTY(bool ratingsFilterEnabled READ ratingsFilterEnabled WRITE setRatingFilterEnabled NOTIFY
                   ratingsFilterEnabledChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY summaryTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit AircraftProxyModel(QObject* parent, QAbstractItemModel* source);
    ~AircraftProxyModel() override;

    QList<int> ratings() const { return m_ratings; }
    void setRatings(const QList<int>& ratings);
    bool ratingsFilterEnabled() const { return m_ratingsFilter; }
    void setRatingFilterEnabled(bool enabled);
    QString summaryText() const;
    int count() const { return rowCount(); }

    Q_INVOKABLE void setAircraftFilterString(const QString& s);
    /// The row of the aircraft in this view, or -1 (unknown, stale or filtered out).
    Q_INVOKABLE int indexForURI(const QUrl& uri) const;
    Q_INVOKABLE void selectVariantForAircraftURI(const QUrl& uri);
    Q_INVOKABLE void loadRatingsSettings();
    Q_INVOKABLE void saveRatingsSettings();

public Q_SLOTS:
    void setInstalledFilterEnabled(bool e);
    void setHaveUpdateFilterEnabled(bool e);
    void setShowFavourites(bool e);

Q_SIGNALS:
    void ratingsChanged();
    void ratingsFilterEnabledChanged();
    void summaryTextChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool filterMatches(const QModelIndex& index) const;
    AircraftItemModel* aircraftModel() const;

    bool m_ratingsFilter = false;
    bool m_onlyInstalled = false;
    bool m_onlyUpdates = false;
    bool m_onlyFavourites = false;
    bool m_favouritesConnected = false;
    QList<int> m_ratings{3, 3, 3, 3};
    QString m_filterString;
    // The search text as the package matcher's tree, built once per text.
    struct PackageSearch;
    std::unique_ptr<PackageSearch> m_packageSearch;
};

/// The launcher's five views over `model`, each parented to `parent`: installed, installed
/// with updates, browse (ratings), search, favourites.
void createAircraftViews(QObject* parent, QAbstractItemModel* model, AircraftProxyModel*& installed,
                         AircraftProxyModel*& updates, AircraftProxyModel*& browse, AircraftProxyModel*& search,
                         AircraftProxyModel*& favourites);
