/*
 * Turns the command line into launch options, and those into the device sources, monitor factory
 * and recording hooks the window works with. MakeBackends gets the plain sources from MakeSources
 * and, when a record folder is set, puts a recorder in front of them that the factory and both
 * hooks share. The backend pointer owns nothing: its target lives in owned or in recorder, so the
 * Backends value has to outlive every use of it.
 */
#include "backends.hpp"

#include <cstdio>

#include "velkor/build_config.hpp"
#include "velkor/hid/composite_backend.hpp"
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/hid/socket_backend.hpp"
#include "velkor/monitor/device_monitor.hpp"
#include "velkor/sim/private_dir.hpp"

namespace velkor::app {
namespace {

Backends MakeSources(const LaunchOptions& options, Clock& clock);

void Save(const std::string& folder, const record::DockRecording& r) {
    std::string written, error;
    if (!record::SaveToFolder(folder, r, &written, &error))
        std::fprintf(stderr, "velkor-updater: the recording could not be written: %s\n",
                     error.c_str());
}

// Ends a dock's recording when it leaves (a dock still open is in its reset: it goes on) and
// starts a fresh one when a dock arrives.
class RecordingMonitor final : public DeviceMonitor {
public:
    RecordingMonitor(std::unique_ptr<DeviceMonitor> inner, record::RecordingBackend& recorder,
                     std::string folder)
        : inner_(std::move(inner)), recorder_(recorder), folder_(std::move(folder)) {}
    int fd() const override { return inner_->fd(); }
    std::vector<DeviceEvent> ReadEvents() override {
        std::vector<DeviceEvent> events = inner_->ReadEvents();
        for (const DeviceEvent& e : events) {
            const DockKey key = recorder_.KeyOf(e.path);
            // This runs before the caller sees the removal, so a handle it still has open keeps
            // the recording going; a later removal or finish then writes it.
            if (e.kind == DeviceEvent::Kind::Removal && !recorder_.HasOpenHandles(key)) {
                for (const record::DockRecording& r : recorder_.End(key))
                    Save(folder_, r);
            }
        }
        return events;
    }

private:
    std::unique_ptr<DeviceMonitor> inner_;
    // Only a reference: the shared pointers that keep the recorder alive are in the Backends value
    // and its functions, so the monitor must be destroyed before them.
    record::RecordingBackend& recorder_;
    std::string folder_;
};

}  // namespace

LaunchOptions ParseLaunchOptions(const QStringList& arguments) {
    LaunchOptions options;
    bool recordNext = false;
    for (const QString& a : arguments.mid(1)) {
        options.arguments.push_back(a.toStdString());
        // The word after --record is the folder whatever it looks like: "--record --simulator"
        // records into a folder named --simulator and adds no virtual docks. With --record as the
        // last word the folder stays empty, which means no recording.
        if (recordNext) {
            options.recordFolder = a.toStdString();
            recordNext = false;
        } else if (a == QLatin1String("--record")) {
            recordNext = true;
        } else if (a.startsWith(QLatin1String("--record="))) {
            options.recordFolder = a.mid(9).toStdString();
        } else if (a == QLatin1String("--simulator")) {
            options.simulatorFolder = std::string();
        } else if (a.startsWith(QLatin1String("--simulator="))) {
            options.simulatorFolder = a.mid(12).toStdString();
        }
    }
    return options;
}

Backends MakeBackends(const LaunchOptions& options, Clock& clock) {
    Backends b = MakeSources(options, clock);
    // recordLine and finish stay empty functions on this path, so callers must test them before
    // calling.
    if (options.recordFolder.empty())
        return b;
    auto recorder = std::make_shared<record::RecordingBackend>(
        *b.backend, clock, record::ProgramInfo{"velkor-updater", kVersionText, options.arguments});
    b.backend = recorder.get();
    // The plain factory is moved into inner while the closure is built, before the assignment
    // replaces it.
    b.makeMonitor = [recorder, folder = options.recordFolder,
                     inner = std::move(b.makeMonitor)]() -> std::unique_ptr<DeviceMonitor> {
        std::unique_ptr<DeviceMonitor> monitor = inner();
        if (!monitor)
            return nullptr;
        return std::make_unique<RecordingMonitor>(std::move(monitor), *recorder, folder);
    };
    b.recordLine = [recorder](const std::string& line) { recorder->Phase(line); };
    b.finish = [recorder, folder = options.recordFolder] {
        for (const record::DockRecording& r : recorder->EndAll())
            Save(folder, r);
    };
    b.recorder = recorder;
    return b;
}

namespace {

Backends MakeSources(const LaunchOptions& options, Clock& clock) {
    Backends b;
    auto real = std::make_unique<hid::HidapiBackend>();
    if (!options.simulatorFolder) {
        b.backend = real.get();
        // Moving the unique_ptr leaves the object where it is, so the pointer taken above stays
        // valid; taken after the move it would be null.
        b.owned.push_back(std::move(real));
        b.makeMonitor = [] { return MakeUdevHidrawMonitor(&hid::DecorateHidrawPath); };
        return b;
    }
    // Real docks first, then the simulator's.
    const std::string folder =
        options.simulatorFolder->empty() ? sim::DefaultSimulatorDir() : *options.simulatorFolder;
    auto virtualDocks = std::make_unique<hid::SocketBackend>(clock, folder);
    auto both = std::make_unique<hid::CompositeBackend>();
    both->Add(*real);
    both->Add(*virtualDocks);
    b.backend = both.get();
    b.owned.push_back(std::move(real));
    b.owned.push_back(std::move(virtualDocks));
    b.owned.push_back(std::move(both));
    // folder is captured by value because the factory runs after this function has returned.
    b.makeMonitor = [folder] {
        // The folder must exist to be watched; the simulator makes it the same way. One that is
        // not the user's own is not watched (its sockets could be anyone's).
        std::string why;
        std::vector<std::unique_ptr<DeviceMonitor>> parts;
        parts.push_back(MakeUdevHidrawMonitor(&hid::DecorateHidrawPath));
        if (sim::EnsurePrivateDir(folder, &why))
            parts.push_back(MakeSocketFolderMonitor(folder));
        else
            std::fprintf(stderr, "velkor-updater: simulated docks not watched: %s\n", why.c_str());
        return MakeCombinedMonitor(std::move(parts));
    };
    return b;
}

}  // namespace

}  // namespace velkor::app
