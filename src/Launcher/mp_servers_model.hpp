#pragma once
// MPServersModel: the multiplayer servers the settings page offers. A refresh fetches the
// server-list document ("/sim/multiplay/serverlist-url", else the launcher setting
// "mp-server-list-url", else the build's default address; empty turns refreshing off) through the "http" subsystem into
// "/sim/multiplay/server-list", and lists its online "server" entries, then one row for a
// server of the user's own ("Custom server"). With no server listed the rows are
// "No servers available" and "Custom server".
//
// The selection: `currentServer` is the selected server's host, "__custom__" on the custom row
// or "__noservers__"; `currentPort` its port (0 on the other rows). The page saves the host
// under "mpSettings/mp-server"; after `requestRestore`, the end of the next refresh (success or
// failure) selects the saved row again.
//
// The document comes from outside: it is read with includes refused and aliases ignored, and
// its size is capped.
//
// Threads: GUI thread only; the request's hooks run inside the "http" subsystem's update on the
// same thread.

#include "keelson/io/http_request.hpp"
#include "keelson/threads/referenced.hpp"

#include <QAbstractListModel>
#include <QString>

#include <vector>

class MPServersModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool valid READ valid NOTIFY validChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(QString currentServer READ currentServer NOTIFY currentIndexChanged)
    Q_PROPERTY(int currentPort READ currentPort NOTIFY currentIndexChanged)
public:
    enum Roles { IsCustomIndexRole = Qt::UserRole + 1, ServerNameRole };

    struct ServerInfo {
        QString name;
        QString location;
        QString host;
        int port = 0;
    };

    explicit MPServersModel(QObject* parent = nullptr);
    ~MPServersModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool valid() const { return !_servers.empty(); }
    int currentIndex() const { return _currentIndex; }
    QString currentServer() const;
    int currentPort() const;
    const std::vector<ServerInfo>& servers() const { return _servers; }
    bool isRefreshing() const { return static_cast<bool>(_request); }

    void refresh();
    void requestRestore() { _restorePending = true; }
    void restoreMPServerSelection();

    /// The document address when "/sim/multiplay/serverlist-url" does not exist.
    static std::string defaultServerListUrl();
    /// The QML type "MPServers" of "Aerovane.Launcher" 1.0 (made by the controller only).
    static void registerQmlType();

public Q_SLOTS:
    void setCurrentIndex(int currentIndex);

Q_SIGNALS:
    void validChanged();
    void currentIndexChanged(int currentIndex);

private:
    void onRefreshMPServersDone(HTTP::Request* request);
    void onRefreshMPServersFailed(HTTP::Request* request);

    KSSharedPtr<HTTP::Request> _request;
    bool _restorePending = false;
    std::vector<ServerInfo> _servers;
    int _currentIndex = 0;
    bool _closing = false;
};
