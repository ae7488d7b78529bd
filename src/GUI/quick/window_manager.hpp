#pragma once
// The QML singleton "WindowManager": the in-window QML dialogs listed in the data folder's
// "gui/quick/dialogs.xml" (one `dialog` element each: `id`, `title`, `file` relative to that
// folder), opened by id as rows of a list model that QML draws, closed again by id. QML moves
// and resizes a dialog by setting the row's windowPosition or windowSize; the geometry is
// kept in the application's Qt settings under "<id>-geometry" and used at the next opening.
// The manager draws nothing and registers no commands.
//
// Threads: main thread (the QML engine's).

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QQmlEngine;
class KSPropertyNode;

struct WindowDefinition {
    QString id;
    QString title;
    QUrl source;
};

struct OpenWindow {
    QString id;
    QUrl source;
    QRectF geometry;
    QString title;
};

/// The open dialogs in opening order; an id opened twice has two rows.
class WindowsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SourceRole = Qt::UserRole + 1,  // "windowContentSource"
        SizeRole,                       // "windowSize"
        PositionRole,                   // "windowPosition"
        IdRole,                         // "windowId"
        TitleRole                       // "windowTitle"
    };

    explicit WindowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    /// Only the size and the position can be set; the row's geometry is then stored.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    /// A new last row, at the stored geometry (100, 100, 400, 400 when none is usable).
    void open(const WindowDefinition& definition);
    /// Removes the first row with the id.
    void close(const QString& id);

    static QString settingsKey(const QString& id) { return id + QStringLiteral("-geometry"); }

private:
    std::vector<OpenWindow> _windows;
};

class AVQQWindowManager;

struct WindowManagerPrivate {
    explicit WindowManagerPrivate(AVQQWindowManager* owner);
    /// Reads the dialog list; a missing or unreadable file leaves no definitions.
    void readDefinitions();
    static WindowDefinition makeDefinition(const KSPropertyNode* dialog);

    AVQQWindowManager* owner;
    WindowsModel* windows;
    std::vector<WindowDefinition> definitions;
};

class AVQQWindowManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* windows READ windows CONSTANT)
public:
    explicit AVQQWindowManager(QQmlEngine* engine, QObject* parent = nullptr);
    ~AVQQWindowManager() override;

    /// Opens the first definition with the id; false (and a log line) when there is none.
    Q_INVOKABLE bool show(const QString& windowId);
    Q_INVOKABLE bool requestPopout(const QString& windowId);
    /// Closes the first open row with the id; true even when none is open.
    Q_INVOKABLE bool requestClose(const QString& windowId);
    Q_INVOKABLE bool requestPopin(const QString& windowId);

    QAbstractItemModel* windows() const;
    const std::vector<WindowDefinition>& definitions() const { return _d->definitions; }

private:
    std::unique_ptr<WindowManagerPrivate> _d;
};
