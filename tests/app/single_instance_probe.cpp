// A process that runs the single-instance check in a given folder and reports what happened:
//   single_instance_probe FOLDER HOLD_MS
// prints "first", "second" or "lockfailed"; the first then serves for HOLD_MS milliseconds and
// prints "come-forward" for every request it gets.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "single_instance.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    velkor::app::SingleInstance instance(QString::fromLocal8Bit(argv[1]),
                                         QStringLiteral("Velkor updater"));
    instance.OnComeForward([] {
        std::puts("come-forward");
        std::fflush(stdout);
    });
    switch (instance.Check()) {
    case velkor::app::SingleInstance::Result::First:
        std::puts("first");
        break;
    case velkor::app::SingleInstance::Result::Second:
        std::puts("second");
        return 0;
    case velkor::app::SingleInstance::Result::LockFailed:
        std::puts("lockfailed");
        return 0;
    }
    std::fflush(stdout);
    QTimer::singleShot(std::atoi(argv[2]), &app, &QCoreApplication::quit);
    return app.exec();
}
