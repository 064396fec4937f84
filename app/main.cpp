// velkor-updater: the window program.
#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "backends.hpp"
#include "form1.hpp"
#include "qt_message_boxes.hpp"
#include "terminal_answers.hpp"
#include "velkor/clock.hpp"
#include "velkor/image/resource_stream.hpp"

int main(int argc, char** argv) {
    using namespace velkor::app;
    // The optional is tested for holding a value, so an exit code of 0 ends the program here too.
    if (const auto answered = AnswerOnTerminal(argc, argv, std::cout))
        return *answered;
    // Built outside the try block, so that it still exists when a handler below shows its message
    // box.
    QApplication application(argc, argv);
    application.setApplicationName(QString::fromUtf8(kApplicationTitle));
    try {
        const LaunchOptions options = ParseLaunchOptions(application.arguments());
        // The clock and the boxes live outside the form's block because env hands the form plain
        // pointers to them: both must outlive it.
        velkor::Clock clock(velkor::Clock::Mode::Real);
        QtMessageBoxSink boxes;
        Backends backends = MakeBackends(options, clock);

        FormEnv env;
        env.backend = backends.backend;
        env.clock = &clock;
        env.boxes = &boxes;
        env.modulePath = velkor::CurrentModuleFileName();
        env.makeMonitor = backends.makeMonitor;
        env.endOnSignals = true;
        env.recordLine = backends.recordLine;

        {
            TForm1 form(env);
            if (!form.InstanceAllowed())
                return 0;  // another window came forward instead
            form.show();
            application.exec();
        }
        // The window and its update thread are gone: the sessions still held are written.
        if (backends.finish)
            backends.finish();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromUtf8(kApplicationTitle),
                              QString::fromUtf8(e.what()));
    } catch (...) {
        // Something other than a std::exception carries no text to show, so the box has only its
        // title.
        QMessageBox::critical(nullptr, QString::fromUtf8(kApplicationTitle), QString());
    }
    return 0;
}
