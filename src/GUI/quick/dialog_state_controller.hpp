#pragma once
// The QML type "DialogStateController": a dialog's controls register one callback each
// under a key as the user changes them; apply runs them all in ascending key order, cancel
// forgets them. canApply tells QML whether anything is waiting.
//
// Threads: main thread (the QML engine's).

#include <QJSValue>
#include <QObject>
#include <QString>

#include <map>

class DialogStateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canRestoreDefaults READ canRestoreDefaults WRITE setCanRestoreDefaults NOTIFY canRestoreDefaultsChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY canApplyChanged)

public:
    explicit DialogStateController(QObject* parent = nullptr);

    bool canApply() const { return _canApply; }
    bool canRestoreDefaults() const { return _canRestoreDefaults; }

    /// Stores a callable under the key (replacing the key's earlier one); anything else is
    /// refused with a warning.
    Q_INVOKABLE void add(const QString& key, QJSValue cb);

Q_SIGNALS:
    void canApplyChanged(bool canApply);
    void canRestoreDefaultsChanged(bool canRestoreDefaults);

public Q_SLOTS:
    /// Calls every callback with its key; they stay stored.
    void apply();
    /// Forgets every callback; canApplyChanged(false) follows even when nothing was stored.
    void cancel();
    void restoreDefaults();
    void setCanRestoreDefaults(bool canRestoreDefaults);

private:
    std::map<QString, QJSValue> _callbacks;
    bool _canApply = false;
    bool _canRestoreDefaults = false;
};
