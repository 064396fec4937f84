// velkor-updater.exe: the window program.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls.hpp"
#include "form1.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/composite_backend.hpp"
#include "velkor/hid/pipe_backend.hpp"
#include "velkor/hid/win32_hid_backend.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/sim/pipe_transport.hpp"

namespace {

// --simulator[=DIR]: the simulator's virtual docks as well (DIR empty: its default folder).
std::optional<std::string> SimulatorFolder() {
    std::optional<std::string> folder;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        const std::string a = velkor::WideToUtf8(argv[i]);
        if (a == "--simulator")
            folder = velkor::sim::DefaultSimulatorDir();
        else if (a.rfind("--simulator=", 0) == 0)
            folder = a.size() > 12 ? a.substr(12) : velkor::sim::DefaultSimulatorDir();
    }
    LocalFree(argv);
    return folder;
}

int Run() {
    using namespace velkor;
    Clock clock(Clock::Mode::Real);
    hid::Win32HidBackend real;
    std::unique_ptr<hid::PipeBackend> virtualDocks;
    hid::CompositeBackend both;
    app::FormEnv env;
    env.clock = &clock;
    env.modulePath = CurrentModuleFileName();
    env.simulatorFolder = SimulatorFolder();
    if (env.simulatorFolder) {
        // Real docks first, then the simulator's; the folder must exist to be watched.
        std::string why;
        sim::EnsureSimulatorDir(*env.simulatorFolder, &why);
        virtualDocks = std::make_unique<hid::PipeBackend>(clock, *env.simulatorFolder);
        both.Add(real);
        both.Add(*virtualDocks);
        env.backend = &both;
    } else {
        env.backend = &real;
    }
    app::TForm1 form(env);
    if (!form.InstanceAllowed())
        return 0;  // another window came forward instead
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    UpdateWindow(form.Handle());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(form.Handle(), &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    try {
        return Run();
    } catch (const std::exception& e) {
        MessageBoxW(nullptr, velkor::Utf8ToWide(e.what()).c_str(), L"Velkor Updater",
                    MB_OK | MB_ICONERROR);
    } catch (...) {
        MessageBoxW(nullptr, L"", L"Velkor Updater", MB_OK | MB_ICONERROR);
    }
    return 0;
}
