#pragma once
// AddonsModel: the add-on module folders of the launcher's Add-ons page. Each row is a
// folder; a folder whose metadata was read has an entry with the add-on and its enable
// flag, and answers the metadata through the named roles; a folder without an entry answers
// only its path. A module is enabled only while it also fits the program's release version
// (checkVersion). The add-ons controller fills the model and stores its flags.
//
// Threads: GUI thread only.

#include "src/Addons/addon.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>

class AddonsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum AddonRoles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PathRole,
        VersionRole,
        AuthorsRole,
        MaintainersRole,
        ShortDescriptionRole,
        LongDescriptionRole,
        LicenseDesignationRole,
        LicenseUrlRole,
        TagsRole,
        MinAVVersionRole,
        MaxAVVersionRole,
        HomePageRole,
        DownloadUrlRole,
        SupportUrlRole,
        CodeRepoUrlRole,
        EnableRole,
    };
    Q_ENUM(AddonRoles)

    explicit AddonsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariant get(int index, int role) const;
    Q_INVOKABLE QVariant get(int index, const QString& roleName) const;
    Q_INVOKABLE bool checkVersion(const QString& path) const;
    Q_INVOKABLE void enable(int index, bool enable);

    /// False (and no change) when the folder already has an entry.
    bool append(const QString& path, aerovane::addons::AddonRef addon, bool enable);
    /// The rows become `paths`; entries of folders no longer listed are dropped.
    void resetData(const QStringList& paths);
    bool isEnabled(const QString& path) const;
    bool hasEntry(const QString& path) const { return _entries.contains(path); }
    QStringList paths() const { return _paths; }

    /// The release version modules are checked against (the program's unless set).
    static void setReleaseVersion(const QString& version);
    static QString releaseVersion();

Q_SIGNALS:
    void modulesChanged();

private:
    struct Entry {
        bool enable = false;
        aerovane::addons::AddonRef addon;
    };
    QStringList _paths;
    QHash<QString, Entry> _entries;
    QHash<int, QByteArray> _roles;
    QHash<QString, int> _roleNumbers;
};
