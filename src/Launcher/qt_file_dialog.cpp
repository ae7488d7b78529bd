/*
 * Shows a script's file dialog by copying its settings into a QFileDialog, running it and passing
 * the first chosen path to reportSelection. Each early return leaves the callback uncalled, so a
 * script hears nothing of a cancelled dialog.
 */
#include "src/Launcher/qt_file_dialog.hpp"

#include "src/Launcher/launcher_app.hpp"

#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/debug/logstream.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace {

// The length is passed on, so the text need not end at a null byte.
QString qtText(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }

} // namespace

// For example, "*.xml" and "*.txt" become "*.xml *.txt"; no patterns give an empty string.
std::string QtFileDialog::filterText(const std::vector<std::string>& patterns)
{
    std::string filter;
    for (const std::string& pattern : patterns)
        filter += (filter.empty() ? "" : " ") + pattern;
    return filter;
}

void QtFileDialog::open()
{
    if (!callback()) {
        KS_LOG(KS_GUI, KS_ALERT, "file dialog '" << getTitle() << "': no callback to tell the choice to; not opened");
        return;
    }
    if (!QCoreApplication::instance())
        aerovane::launcher::initApp(0, nullptr, false);
    // Checked after initApp too, since widgets need a QApplication and the application present may
    // be of a lesser kind.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        KS_LOG(KS_GUI, KS_WARN, "file dialog '" << getTitle() << "': no display to show it on");
        return;
    }

    // The fonts and the platform's caches the first widgets load stay to the end.
    KS_GL_DRIVER_ALLOCATIONS;
    const std::string filter = filterText(filterPatterns());
    // Qt's own dialog, the same on every desktop (and where no desktop portal runs).
    QFileDialog dialog(nullptr, qtText(getTitle()), qtText(getDirectory().utf8Str()), qtText(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    switch (usage()) {
    case SaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case ChooseDir:
        dialog.setFileMode(QFileDialog::Directory);
        break;
    case OpenFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    }
    // An empty label or placeholder leaves Qt's defaults alone.
    if (!getButton().empty())
        dialog.setLabelText(QFileDialog::Accept, qtText(getButton()));
    if (!getPlaceholder().empty())
        dialog.selectFile(qtText(getPlaceholder()));
    // Adds to the current filter; setting Hidden alone would drop the other entries.
    if (showHidden())
        dialog.setFilter(dialog.filter() | QDir::Hidden);

    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return;
    const QByteArray utf8 = chosen.front().toUtf8();
    reportSelection(KSPath::fromUtf8(std::string(utf8.constData(), size_t(utf8.size()))));
}
