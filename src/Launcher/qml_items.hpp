#pragma once
// Small building blocks of the launcher's QML pages, registered in "Aerovane" 1.0:
//
// - HoverArea: tells whether the pointer is over it from the window's mouse moves, which it
//   watches without taking them, so items above and below keep their hover and clicks.
// - ModelDataExtractor: one value out of an item model (row `index`, role by name), a string
//   list or a JavaScript array. It follows the model's changes and resets, and forgets a
//   model that is destroyed (reading then gives nothing).
// - FileDialogWrapper ("FileDialog"): a modal file or folder chooser; `accepted` or
//   `rejected` when it closes.
// - QmlRadioButtonGroup ("RadioButtonGroup") and its attached group/isSelected: one selected
//   object at a time.
// - StackController: a stack of pages (address and title), the top first.
//
// Threads: GUI thread only. Warnings go to Qt's message log and change nothing.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml>

#include <functional>

class QAbstractItemModel;

class HoverArea : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool containsMouse READ containsMouse NOTIFY containsMouseChanged)
public:
    explicit HoverArea(QQuickItem* parent = nullptr);
    bool containsMouse() const { return _containsMouse; }

Q_SIGNALS:
    void containsMouseChanged(bool containsMouse);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onWindowChanged(QQuickWindow* window);
    bool _containsMouse = false;
};

class ModelDataExtractor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QJSValue model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QVariant data READ data NOTIFY dataChanged)
public:
    explicit ModelDataExtractor(QObject* parent = nullptr);
    QJSValue model() const { return _value; }
    int index() const { return _index; }
    QString role() const { return _role; }
    QVariant data() const;

public Q_SLOTS:
    void setModel(QJSValue model);
    void setIndex(int index);
    void setRole(const QString& role);

Q_SIGNALS:
    void modelChanged();
    void indexChanged(int index);
    void roleChanged(const QString& role);
    void dataChanged();

private Q_SLOTS:
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

private:
    void dropModel();
    // Guarded: a model destroyed while held reads as no model.
    QPointer<QAbstractItemModel> _model;
    QJSValue _value;
    QStringList _stringList;
    int _index = 0;
    QString _role;
};

class FileDialogWrapper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool selectFolder READ selectFolder WRITE setSelectFolder NOTIFY selectFolderChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl WRITE setFileUrl NOTIFY fileUrlChanged)
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY fileUrlChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
public:
    explicit FileDialogWrapper(QObject* parent = nullptr);
    QUrl folder() const { return _folder; }
    QString title() const { return _title; }
    bool selectFolder() const { return _selectFolder; }
    QUrl fileUrl() const { return _fileUrl; }
    QString filePath() const { return _fileUrl.toLocalFile(); }
    QString filter() const { return _filter; }

    Q_INVOKABLE QString urlToLocalFilePath(const QUrl& url) const { return url.toLocalFile(); }
    Q_INVOKABLE QUrl urlFromLocalFilePath(const QString& path) const { return QUrl::fromLocalFile(path); }
    /// Shows the modal chooser; returns when it closed, after `accepted` or `rejected`.
    Q_INVOKABLE void open();

    /// How the choosers are shown (tests answer instead): (title, folder, filter, folders only).
    using Chooser = std::function<QUrl(const QString&, const QUrl&, const QString&, bool)>;
    static void setChooser(Chooser chooser);

public Q_SLOTS:
    void setFolder(const QUrl& folder);
    void setTitle(const QString& title);
    void setSelectFolder(bool selectFolder);
    void setFileUrl(const QUrl& fileUrl);
    void setFilePath(const QString& path);
    void setFilter(const QString& filter);

Q_SIGNALS:
    void folderChanged(const QUrl& folder);
    void titleChanged(const QString& title);
    void selectFolderChanged(bool selectFolder);
    void fileUrlChanged(const QUrl& fileUrl);
    void filterChanged(const QString& filter);
    void accepted();
    void rejected();

private:
    QUrl _folder;
    QString _title;
    bool _selectFolder = false;
    QUrl _fileUrl;
    QString _filter;
};

class QmlRadioButtonGroup;

class QmlRadioButtonGroupAttached : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QmlRadioButtonGroup* group READ group WRITE setGroup NOTIFY groupChanged)
    Q_PROPERTY(bool isSelected READ isSelected NOTIFY isSelectedChanged)
public:
    explicit QmlRadioButtonGroupAttached(QObject* parent = nullptr);
    QmlRadioButtonGroup* group() const { return _group; }
    bool isSelected() const;

public Q_SLOTS:
    void setGroup(QmlRadioButtonGroup* group);

Q_SIGNALS:
    void groupChanged(QmlRadioButtonGroup* group);
    void isSelectedChanged(bool isSelected);

private:
    QPointer<QmlRadioButtonGroup> _group;
    QMetaObject::Connection _connection;
};

class QmlRadioButtonGroup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* selected READ selected WRITE setSelected NOTIFY selectedChanged)
public:
    explicit QmlRadioButtonGroup(QObject* parent = nullptr);
    QObject* selected() const { return _selected; }
    static QmlRadioButtonGroupAttached* qmlAttachedProperties(QObject* object);

public Q_SLOTS:
    void setSelected(QObject* selected);

Q_SIGNALS:
    void selectedChanged(QObject* selected);

private:
    QPointer<QObject> _selected;
};
QML_DECLARE_TYPEINFO(QmlRadioButtonGroup, QML_HAS_ATTACHED_PROPERTIES)

class StackController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl currentPageSource READ currentPageSource NOTIFY currentPageChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY currentPageChanged)
    Q_PROPERTY(QString currentPageTitle READ currentPageTitle NOTIFY currentPageChanged)
    Q_PROPERTY(QString previousPageTitle READ previousPageTitle NOTIFY currentPageChanged)
public:
    explicit StackController(QObject* parent = nullptr);
    QUrl currentPageSource() const { return _pages.isEmpty() ? QUrl() : _pages.front(); }
    bool canGoBack() const { return _pages.size() > 1; }
    QString currentPageTitle() const { return _titles.isEmpty() ? QString() : _titles.front(); }
    QString previousPageTitle() const { return _titles.size() > 1 ? _titles.at(1) : QString(); }

    Q_INVOKABLE void push(const QUrl& page, const QString& title);
    Q_INVOKABLE void pop();
    Q_INVOKABLE void replace(const QUrl& page, const QString& title);

Q_SIGNALS:
    void currentPageChanged();

private:
    QList<QUrl> _pages;
    QStringList _titles;
};

namespace aerovane::launcher {
/// Registers the five types in the module (called from the module's registration point).
void registerQmlItemTypes(const char* uri, int major, int minor);
} // namespace aerovane::launcher
