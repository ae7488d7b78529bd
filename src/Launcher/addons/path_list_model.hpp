#pragma once
// PathListModel: an ordered list of folders, each with an enabled flag, shown to QML as a
// list model. The launcher keeps two: the extra aircraft folders and the extra scenery
// folders. Order matters (for scenery the earlier folder wins in a region) and only enabled
// folders are handed on. The list persists as one value of the launcher's settings: a list
// of {"path", "enabled"} maps; readEnabledPaths takes the enabled folders from the settings
// without a model, for the start-up.
//
// Threads: GUI thread only. Bad indexes are reported as Qt warnings and ignored.

#include <QAbstractListModel>
#include <QStringList>
#include <QVector>

class PathListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    static constexpr int PathRole = Qt::UserRole + 1;
    static constexpr int EnabledRole = Qt::UserRole + 2;
    /// Whether the folder is gone from the disk (the page marks it).
    static constexpr int MissingRole = Qt::UserRole + 3;

    explicit PathListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return _entries.size(); }
    QStringList enabledPaths() const;

    void loadFromSettings(const QString& key);
    void saveToSettings(const QString& key) const;
    static QStringList readEnabledPaths(const QString& key);

public Q_SLOTS:
    void removePath(int index);
    void appendPath(const QString& path);
    void swapIndices(int indexA, int indexB);

Q_SIGNALS:
    void enabledPathsChanged();
    void countChanged();

private:
    struct Entry {
        QString path;
        bool enabled = true;
    };
    QVector<Entry> _entries;
};
