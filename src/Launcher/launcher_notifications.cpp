/*
 * Holds the active notifications in a list model and remembers which ones the user dismissed for
 * good. A post checks the stored dismissals before it adds a row; a dismissal stores the row's id
 * if its arguments ask for that, then drops the row. Posting does not compare ids with the rows
 * present, so the same id can be listed twice. The static instance pointer lets other code find
 * the controller.
 */
#include "src/Launcher/launcher_notifications.hpp"

#include "keelson/debug/logstream.hpp"

#include <QJSEngine>
#include <QSettings>

namespace {

LauncherNotificationsController* theInstance = nullptr;

const QString kDismissedGroup = QStringLiteral("dismissed-notifications");

// Arguments that are undefined, not an object or without the property give false, so the
// two-argument post neither reads nor writes the settings.
bool persistentDismiss(const QJSValue& args)
{
    return args.isObject() && args.property(QStringLiteral("persistent-dismiss")).toBool();
}

} // namespace

// ---- the model ------------------------------------------------------------------------------

int LauncherNotificationsController::NotificationsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant LauncherNotificationsController::NotificationsModel::data(const QModelIndex& index, int role) const
{
    const Notification* row = at(index.row());
    if (!index.isValid() || !row)
        return {};
    switch (role) {
    case IdRole: return row->id;
    case SourceRole: return row->source;
    case ArgsRole: return QVariant::fromValue(row->args);
    default: return {};
    }
}

QHash<int, QByteArray> LauncherNotificationsController::NotificationsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[IdRole] = "id";
    names[SourceRole] = "source";
    names[ArgsRole] = "args";
    return names;
}

void LauncherNotificationsController::NotificationsModel::append(Notification notification)
{
    const int row = int(_rows.size());
    // Views learn of the new row through the begin/end pair, so the vector may change only between
    // the two calls. With two rows present, the new one is row 2.
    beginInsertRows(QModelIndex(), row, row);
    _rows.push_back(std::move(notification));
    endInsertRows();
}

// The row is not checked here; dismissIndex looks it up with at() first.
void LauncherNotificationsController::NotificationsModel::remove(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    _rows.erase(_rows.begin() + row);
    endRemoveRows();
}

// The pointer goes into the vector, so it is good only until the next append or remove.
const LauncherNotificationsController::Notification* LauncherNotificationsController::NotificationsModel::at(int row) const
{
    return row >= 0 && size_t(row) < _rows.size() ? &_rows[size_t(row)] : nullptr;
}

// ---- the controller -------------------------------------------------------------------------

LauncherNotificationsController::LauncherNotificationsController(QObject* parent, QJSEngine* engine)
    : QObject(parent), _model(std::make_unique<NotificationsModel>()), _engine(engine)
{
    theInstance = this;
}

LauncherNotificationsController::~LauncherNotificationsController()
{
    // A controller made later may have taken the pointer over, and it must stay reachable.
    if (theInstance == this)
        theInstance = nullptr;
}

LauncherNotificationsController* LauncherNotificationsController::instance() { return theInstance; }

QAbstractItemModel* LauncherNotificationsController::active() const { return _model.get(); }

void LauncherNotificationsController::postNotification(QString id, QUrl source, QJSValue args)
{
    if (persistentDismiss(args)) {
        QSettings settings;
        settings.beginGroup(kDismissedGroup);
        if (settings.value(id).toBool()) {
            KS_LOG(KS_GUI, KS_WARN, "Skipping notification " << id.toStdString() << ", was previousl dimissed by user");
            return;
        }
    }
    KS_LOG(KS_GUI, KS_INFO, "launcher notification: " << id.toStdString());
    _model->append({std::move(id), std::move(source), std::move(args)});
}

void LauncherNotificationsController::postNotification(QString id, QUrl source)
{
    postNotification(std::move(id), std::move(source), QJSValue());
}

void LauncherNotificationsController::dismissIndex(int index)
{
    const Notification* row = _model->at(index);
    if (!row)
        return;
    // The id is read through `row`, which the removal below invalidates, so the settings are
    // written first.
    if (persistentDismiss(row->args)) {
        QSettings settings;
        settings.beginGroup(kDismissedGroup);
        settings.setValue(row->id, true);
    }
    _model->remove(index);
}

QJSValue LauncherNotificationsController::argsForIndex(int index) const
{
    const Notification* row = _model->at(index);
    if (!row)
        return QJSValue();
    KS_LOG(KS_GUI, KS_DEBUG, "argsForIndex " << index);
    return row->args;
}
