// The offscreen tests' Qt application: one per test program, made before the first test on
// Qt's offscreen platform and ended after the last; and a capture of Qt's messages.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace avtest {

class OffscreenQtApp : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(__SANITIZE_ADDRESS__)
        // Qt's offscreen platform never frees the screen it makes with the application.
        __lsan::ScopedDisabler platformAllocations;
#endif
        _app = std::make_unique<QGuiApplication>(_argc, _argv);
    }
    void TearDown() override { _app.reset(); }

private:
    int _argc = 1;
    char _name[16] = "av_quick_tests";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QGuiApplication> _app;
};

/// Qt's messages while it lives, each as "<kind> <text>" (kinds: debug, info, warning,
/// critical); the handler before it comes back at its end.
class QtMessages
{
public:
    QtMessages() : _previous(qInstallMessageHandler(&QtMessages::handle)) { current() = this; }
    ~QtMessages()
    {
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    /// How many messages hold the text.
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines;

private:
    static QtMessages*& current()
    {
        static QtMessages* messages = nullptr;
        return messages;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        static const char* const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
        if (current())
            current()->lines << QString::fromLatin1(kinds[type]) + " " + text;
    }
    QtMessageHandler _previous;
};

} // namespace avtest
