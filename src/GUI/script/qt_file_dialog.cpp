/*
 * Runs a modal QFileDialog built from the settings stored in the base class and reports the first
 * selected path. The settings are read at each opening, so later changes count for the next one.
 */
#include "src/GUI/script/qt_file_dialog.hpp"

#include "src/GUI/notices/message_boxes.hpp"

#include "keelson/debug/logstream.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace {

QString qtText(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }

} // namespace

void QtFileDialog::open()
{
    avInitQtApp(0, nullptr, false);
    // The cast gives null both when no application exists and when it is a plain QCoreApplication,
    // which cannot show widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        KS_LOG(KS_GUI, KS_WARN, "file dialog '" << getTitle() << "': no display to show it on");
        return;
    }

    // The patterns become one space-separated name filter: "*.xml" and "*.txt" give "*.xml *.txt".
    std::string filter;
    for (const std::string& pattern : filterPatterns())
        filter += (filter.empty() ? "" : " ") + pattern;

    // Qt's own dialog, the same on every desktop (and where no desktop portal runs).
    QFileDialog dialog(nullptr, qtText(getTitle()), qtText(getDirectory().utf8Str()), qtText(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Any other usage matches no case and keeps QFileDialog's default modes.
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
    if (!getButton().empty())
        dialog.setLabelText(QFileDialog::Accept, qtText(getButton()));
    if (!getPlaceholder().empty())
        dialog.selectFile(qtText(getPlaceholder()));
    if (showHidden())
        dialog.setFilter(dialog.filter() | QDir::Hidden);

    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return;
    // Kept in a variable so that constData() stays valid while the string is built.
    const QByteArray utf8 = chosen.front().toUtf8();
    reportSelection(KSPath::fromUtf8(std::string(utf8.constData(), size_t(utf8.size()))));
}
