#pragma once
// LauncherNotificationsController: the launcher's queue of notifications, the short messages
// shown as boxes over the launcher window. Each is drawn by a QML document named by URL and fed
// with an argument value; the interface lists the active ones through the model `active` and
// dismisses them by row. A notification whose arguments carry `persistent-dismiss` true is
// dismissed for good: its id is kept in the launcher settings' group "dismissed-notifications"
// and later posts of that id are dropped with a warning.
//
// The main window makes one controller per launcher window; posters reach it through
// instance() and post nothing when there is none.
//
// Threads: Qt's GUI thread only.

#include <QAbstractListModel>
#include <QJSValue>
#include <QObject>
#include <QUrl>

#include <memory>
#include <vector>

class QJSEngine;

class LauncherNotificationsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* active READ active CONSTANT)
public:
    struct Notification {
        QString id;
        QUrl source;
        QJSValue args;
    };

    /// The active notifications, oldest first; roles "id" (257), "source", "args".
    class NotificationsModel : public QAbstractListModel
    {
    public:
        enum Roles { IdRole = Qt::UserRole + 1, SourceRole, ArgsRole };
        int rowCount(const QModelIndex& parent = QModelIndex()) const override;
        QVariant data(const QModelIndex& index, int role) const override;
        QHash<int, QByteArray> roleNames() const override;

        void append(Notification notification);
        void remove(int row);
        const Notification* at(int row) const;

    private:
        std::vector<Notification> _rows;
    };

    LauncherNotificationsController(QObject* parent, QJSEngine* engine);
    ~LauncherNotificationsController() override;

    static LauncherNotificationsController* instance();
    QJSEngine* jsEngine() const { return _engine; }
    QAbstractItemModel* active() const;

public Q_SLOTS:
    void dismissIndex(int index);
    void postNotification(QString id, QUrl source, QJSValue args);
    void postNotification(QString id, QUrl source);

public:
    Q_INVOKABLE QJSValue argsForIndex(int index) const;

private:
    std::unique_ptr<NotificationsModel> _model;
    QJSEngine* _engine;
};
