#include "src/GUI/notices/message_boxes.hpp"

#include "src/Main/message_box.hpp"
#include "src/Main/option_services.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/x_window.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdlib>
#include <memory>

namespace {

void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const std::string text = message.toStdString();
    switch (type) {
    case QtDebugMsg: KS_LOG(KS_GUI, KS_DEBUG, text); break;
    case QtInfoMsg: KS_LOG(KS_GUI, KS_INFO, text); break;
    case QtWarningMsg: KS_LOG(KS_GUI, KS_WARN, text); break;
    case QtCriticalMsg: KS_LOG(KS_GUI, KS_ALERT, text); break;
    case QtFatalMsg:
        KS_LOG(KS_GUI, KS_POPUP, text);
        std::abort();
    }
}

} // namespace

void avInitQtApp(int count, const char* const* arguments, bool flag)
{
    // The launcher's initialiser makes the process's application where it is linked.
    initApp(count, arguments, flag);
    if (QCoreApplication::instance() || !keelson::platform::xDisplayReachable())
        return;
    KS_GL_DRIVER_ALLOCATIONS;
    qInstallMessageHandler(logQtMessage);
    // Qt keeps the argument count and vector for the application's life; the application
    // lives to the end of the process.
    static int argc = 1;
    static char name[] = "vanesim";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

bool avShowSystemMessageBox(const std::string& caption, const std::string& text)
{
    KS_GL_DRIVER_ALLOCATIONS;
    // Without an application of the process's own the box brings one for its time: no
    // connection to the display stays open after it (the display may go before the process).
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        if (!keelson::platform::xDisplayReachable())
            return false;
        qInstallMessageHandler(logQtMessage);
        static int argc = 1;
        static char name[] = "vanesim";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        KS_LOG(KS_GUI, KS_WARN, "message box: the Qt application has no widgets; the box is logged");
        return false;
    }
    {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    }
    return true;
}

void avInstallMessageBoxes()
{
    avSetSystemMessageBox(avShowSystemMessageBox);
}
