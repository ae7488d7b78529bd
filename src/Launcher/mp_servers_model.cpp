/*
 * Fetches the multiplayer server list and shows it as rows to choose from, with a custom row after
 * the servers and a placeholder when there are none. refresh() starts a request; when its body
 * arrives, onDone() reads it into a property node, and the done callback copies the online entries
 * from that node into _servers. A failure empties the list instead. Both endings then call
 * restoreMPServerSelection(), which acts only after requestRestore(). Row meaning depends on
 * whether _servers is empty, so rowCount(), data(), currentServer() and the restore code must
 * agree on it.
 */
#include "src/Launcher/mp_servers_model.hpp"

#include "src/Launcher/launcher_controller.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/http_service.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <QPointer>
#include <QSettings>
#include <QtQml>

#ifndef VANESIM_MP_SERVER_LIST_URL
#define VANESIM_MP_SERVER_LIST_URL "https://mpserver.vanesim.org/mpstatus/mpservers.xml"
#endif

namespace {

const char kServerListPath[] = "/sim/multiplay/server-list";
// A server list is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxListBytes = 4u << 20;

// The list document, read into the server-list node before any callback runs. The document
// comes from outside: includes fail the read and aliases read as nothing.
class ServerListRequest : public HTTP::MemoryRequest
{
public:
    ServerListRequest(const std::string& url, KSPropertyNode* target) : HTTP::MemoryRequest(url), _target(target)
    {
        setMaxBodyBytes(kMaxListBytes);
    }

protected:
    void onDone() override
    {
        // With another status the node keeps the children of an earlier read.
        if (responseCode() != 200) {
            KS_LOG(KS_GUI, KS_WARN, "MP server list: HTTP status " << responseCode() << " from " << url());
            return;
        }
        try {
            // Clearing first keeps servers of an earlier list from mixing with the new ones. If
            // the read throws one of the types caught below, the old list is already gone and the
            // failure is only logged.
            _target->removeAllChildren();
            readUntrustedProperties(responseBody().data(), responseBody().size(), _target.get());
        } catch (const ks_exception& e) {
            KS_LOG(KS_GUI, KS_WARN, "MP server list: " << e.getFormattedMessage());
        } catch (const std::string& e) {
            KS_LOG(KS_GUI, KS_WARN, "MP server list: " << e);
        }
    }

private:
    KSPropertyNode_ptr _target;
};

} // namespace

MPServersModel::MPServersModel(QObject* parent) : QAbstractListModel(parent) {}

MPServersModel::~MPServersModel()
{
    if (_request && !_request->isFinished()) {
        AVHTTPService* http = avHTTPService();
        // The failure handler runs inside the cancellation; the model is going, so it must
        // find nothing to do.
        KSSharedPtr<HTTP::Request> request = _request;
        _request = nullptr;
        // The QPointer in the callbacks does not help yet, since QObject's destructor clears it
        // later, so this flag must be set before the cancellation. The local reference keeps the
        // request alive now that the member is cleared.
        _closing = true;
        if (http && http->client())
            http->client()->cancelRequest(request, "");
    }
    _servers.clear();
}

std::string MPServersModel::defaultServerListUrl() { return VANESIM_MP_SERVER_LIST_URL; }

void MPServersModel::registerQmlType()
{
    qmlRegisterUncreatableType<MPServersModel>("Aerovane.Launcher", 1, 0, "MPServers", QStringLiteral("Controller's"));
}

void MPServersModel::refresh()
{
    // One request at a time: a second call while one is pending does nothing.
    if (_request)
        return;
    // The property, when the tree has it; else the launcher setting "mp-server-list-url" (a
    // private list, a test's peer); else the build's address.
    const KSPropertyNode* property = avGetNode("/sim/multiplay/serverlist-url");
    const QVariant setting = QSettings().value(QStringLiteral("mp-server-list-url"));
    // An existing property wins even when its text is empty, which then ends the refresh below.
    const std::string url = property         ? std::string(property->getStringValue())
                            : setting.isValid() ? setting.toString().toStdString()
                                                : defaultServerListUrl();
    if (url.empty())
        return;
    KSPropertyNode* target = avGetNode(kServerListPath, true);
    KSSharedPtr<HTTP::Request> request = new ServerListRequest(url, target);
    // The request may outlive the model (the client keeps it until its end).
    QPointer<MPServersModel> self(this);
    request->done([self](HTTP::Request* r) {
        if (self)
            self->onRefreshMPServersDone(r);
    });
    request->fail([self](HTTP::Request* r) {
        if (self)
            self->onRefreshMPServersFailed(r);
    });
    // Stored before the request is handed over, because the done handler compares its argument
    // with _request and would drop a request it does not find there.
    _request = request;
    AVHTTPService* http = avHTTPService();
    if (!http) {
        KS_LOG(KS_GUI, KS_WARN, "MP server list: no HTTP client");
        // The member is cleared first; the failure handler accepts any request while _request is
        // empty, and the local reference keeps the argument valid.
        _request = nullptr;
        onRefreshMPServersFailed(request.get());
        return;
    }
    KS_LOG(KS_GUI, KS_INFO, "launcher: fetching the MP server list from " << url);
    http->makeRequest(request);
}

void MPServersModel::onRefreshMPServersDone(HTTP::Request* request)
{
    if (_closing || request != _request.get())
        return;
    beginResetModel();
    _servers.clear();
    if (const KSPropertyNode* list = avGetNode(kServerListPath)) {
        for (int i = 0; i < list->nChildren(); ++i) {
            const KSPropertyNode* node = list->getChild(i);
            // An entry without an "online" value counts as offline; for a listed one, missing
            // texts become empty and a missing port 0.
            if (node->getNameString() != "server" || !node->getBoolValue("online", false))
                continue;
            _servers.push_back({QString::fromStdString(node->getStringValue("name", "")),
                                QString::fromStdString(node->getStringValue("location", "")),
                                QString::fromStdString(node->getStringValue("hostname", "")),
                                node->getIntValue("port", 0)});
        }
    }
    endResetModel();
    KS_LOG(KS_GUI, KS_INFO, "launcher: " << _servers.size() << " MP servers listed");
    Q_EMIT validChanged();
    restoreMPServerSelection();
    // Cleared last, so refresh() called from a handler of the signals above does nothing.
    _request = nullptr;
}

void MPServersModel::onRefreshMPServersFailed(HTTP::Request* request)
{
    // Unlike the done handler, this one also accepts a call with no stored request, which
    // refresh() makes when there is no HTTP service.
    if (_closing || (_request && request != _request.get()))
        return;
    qWarning() << "refreshing MP servers failed:" << QString::fromStdString(request->responseReason());
    _request = nullptr;
    beginResetModel();
    _servers.clear();
    endResetModel();
    Q_EMIT validChanged();
    // The index is the same, but currentServer and currentPort also depend on the list, so their
    // bindings must read again.
    Q_EMIT currentIndexChanged(_currentIndex);
    restoreMPServerSelection();
}

void MPServersModel::restoreMPServerSelection()
{
    if (!_restorePending)
        return;
    QSettings settings;
    settings.beginGroup(QStringLiteral("mpSettings"));
    const QString saved = settings.value(QStringLiteral("mp-server")).toString();
    if (saved == QLatin1String("__custom__")) {
        // The custom row follows the last server: row 3 after three servers, row 1 after the
        // placeholder when there are none.
        setCurrentIndex(_servers.empty() ? 1 : static_cast<int>(_servers.size()));
    } else {
        // A saved host that is not listed falls back to row 0.
        int index = 0;
        for (size_t i = 0; i < _servers.size(); ++i)
            if (_servers[i].host == saved) {
                index = static_cast<int>(i);
                break;
            }
        setCurrentIndex(index);
    }
    // setCurrentIndex() is silent when the index stays the same, yet that row may now be another
    // server, so the signal is sent here regardless.
    Q_EMIT currentIndexChanged(_currentIndex);
    // Later refreshes leave the index alone until requestRestore() is called again.
    _restorePending = false;
}

void MPServersModel::setCurrentIndex(int currentIndex)
{
    if (currentIndex == _currentIndex)
        return;
    _currentIndex = currentIndex;
    Q_EMIT currentIndexChanged(_currentIndex);
}

int MPServersModel::rowCount(const QModelIndex&) const
{
    return _servers.empty() ? 2 : static_cast<int>(_servers.size()) + 1;
}

QVariant MPServersModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    const int count = static_cast<int>(_servers.size());
    if (row < 0 || row >= rowCount())
        return {};
    const bool noServers = count == 0 && row == 0;
    const bool custom = count == 0 ? row == 1 : row == count;
    if (role == Qt::DisplayRole) {
        if (noServers)
            return tr("No servers available");
        if (custom)
            return tr("Custom server");
        // Neither special row gets this far, so row is a valid index into _servers.
        const ServerInfo& server = _servers[static_cast<size_t>(row)];
        return tr("%1 - %2").arg(server.name, server.location);
    }
    if (role == IsCustomIndexRole)
        return noServers ? QVariant() : QVariant(custom);
    if (role == ServerNameRole && !noServers && !custom)
        return _servers[static_cast<size_t>(row)].name;
    return {};
}

QHash<int, QByteArray> MPServersModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[IsCustomIndexRole] = "isCustomIndex";
    return names;
}

QString MPServersModel::currentServer() const
{
    const int count = static_cast<int>(_servers.size());
    if (count == 0)
        return _currentIndex == 1 ? QStringLiteral("__custom__") : QStringLiteral("__noservers__");
    if (_currentIndex == count)
        return QStringLiteral("__custom__");
    // Past the custom row (a refresh shortened the list): nothing is selected.
    if (_currentIndex < 0 || _currentIndex > count)
        return QStringLiteral("__noservers__");
    return _servers[static_cast<size_t>(_currentIndex)].host;
}

int MPServersModel::currentPort() const
{
    const int count = static_cast<int>(_servers.size());
    if (_currentIndex < 0 || _currentIndex >= count)
        return 0;
    return _servers[static_cast<size_t>(_currentIndex)].port;
}

// ---- The controller's one model ---------------------------------------------------------------

MPServersModel* LauncherController::mpServersModel() const
{
    // Creation needs a non-const parent. The model is kept as a direct child and not in a member,
    // so later calls find the same one, and the controller deletes it with its other children.
    auto* self = const_cast<LauncherController*>(this);
    auto* model = self->findChild<MPServersModel*>(QString(), Qt::FindDirectChildrenOnly);
    if (!model) {
        // Made on first use; the first refresh to end selects the user's saved server again.
        model = new MPServersModel(self);
        model->requestRestore();
    }
    return model;
}
