// velkor-updater.exe: the window program.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls.hpp"
#include "form1.hpp"
#include "velkor/build_config.hpp"
#include "velkor/clock.hpp"
#include "velkor/hid/composite_backend.hpp"
#include "velkor/hid/pipe_backend.hpp"
#include "velkor/hid/win32_hid_backend.hpp"
#include "velkor/image/resource_stream.hpp"
#include "velkor/record/recording_backend.hpp"
#include "velkor/sim/pipe_transport.hpp"
#include "terminal_answers.hpp"

namespace {

// The arguments after the program's name.
std::vector<std::string> Arguments() {
    // UTF-8 arguments, empty when the command line can't be split: argv is then null and the loop
    // body never runs. Index 0, the program's own name, is skipped.
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i)
        args.push_back(velkor::WideToUtf8(argv[i]));
    // CommandLineToArgvW hands back one block holding the pointers and the strings, so a single
    // LocalFree releases both. LocalFree accepts null.
    LocalFree(argv);
    return args;
}

// --simulator[=DIR]: the simulator's virtual docks as well (DIR empty: its default folder).
std::optional<std::string> SimulatorFolder(const std::vector<std::string>& args) {
    // No value means no simulator was asked for, which Run treats differently from any folder.
    // When the option is repeated, the last one wins.
    std::optional<std::string> folder;
    for (const std::string& a : args) {
        if (a == "--simulator")
            folder = velkor::sim::DefaultSimulatorDir();
        else if (a.rfind("--simulator=", 0) == 0)
            folder = a.size() > 12 ? a.substr(12) : velkor::sim::DefaultSimulatorDir();
    }
    return folder;
}

// --record DIR (or --record=DIR): every dock's session is written there when the window ends.
std::string RecordFolder(const std::vector<std::string>& args) {
    std::string folder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A trailing --record with no argument after it is passed over, leaving the folder as it
        // was. In the other form the prefix is 9 characters, so --record=out gives "out".
        if (args[i] == "--record" && i + 1 < args.size())
            folder = args[i + 1];
        else if (args[i].rfind("--record=", 0) == 0)
            folder = args[i].substr(9);
    }
    // An empty result tells Run not to record.
    return folder;
}

int Run() {
    using namespace velkor;
    // env keeps plain pointers to these locals, so they are declared before the form and outlive
    // it. The recorder comes after the backends it wraps and is destroyed before them.
    Clock clock(Clock::Mode::Real);
    hid::Win32HidBackend real;
    std::unique_ptr<hid::PipeBackend> virtualDocks;
    hid::CompositeBackend both;
    app::FormEnv env;
    env.clock = &clock;
    env.modulePath = CurrentModuleFileName();
    const std::vector<std::string> args = Arguments();
    env.simulatorFolder = SimulatorFolder(args);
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
    const std::string recordFolder = RecordFolder(args);
    std::unique_ptr<record::RecordingBackend> recorder;
    if (!recordFolder.empty()) {
        // Wraps whichever backend was chosen above, so this must follow that choice and come
        // before the form takes env.
        recorder = std::make_unique<record::RecordingBackend>(
            *env.backend, clock, record::ProgramInfo{"velkor-updater", kVersionText, args});
        env.backend = recorder.get();
        env.recordLine = [r = recorder.get()](const std::string& line) { r->Phase(line); };
    }
    {
        // The inner scope destroys the form before the recordings are collected below.
        app::TForm1 form(env);
        if (!form.InstanceAllowed())
            return 0;  // another window came forward instead
        ShowWindow(form.Handle(), SW_SHOWNORMAL);
        UpdateWindow(form.Handle());
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the loop
        // for both.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Gives Tab, arrow and similar keys their dialog meaning. A message handled here must
            // not be dispatched a second time.
            if (IsDialogMessageW(form.Handle(), &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The window and its update thread are gone: each dock's session is written.
    if (recorder) {
        // A failed write shows its box and the loop goes on, so one dock's error does not cost the
        // others their files.
        for (const record::DockRecording& r : recorder->EndAll()) {
            std::string written, error;
            if (!record::SaveToFolder(recordFolder, r, &written, &error))
                MessageBoxW(nullptr,
                            Utf8ToWide("The recording could not be written: " + error).c_str(),
                            L"Velkor Updater", MB_OK | MB_ICONWARNING);
        }
    }
    return 0;
}

}  // namespace

// --help and --version print to the console that started the program (or where its output
// is redirected) and end it; no window is made.
static std::optional<int> AnswerOnConsole() {
    const std::vector<std::string> args = Arguments();
    std::vector<const char*> argv{"velkor-updater"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream text;
    const std::optional<int> answered =
        velkor::app::AnswerOnTerminal(static_cast<int>(argv.size()), argv.data(), text);
    if (!answered)
        return std::nullopt;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        AttachConsole(ATTACH_PARENT_PROCESS);
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    }
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        std::string bytes = text.str();
        std::string crlf;
        for (char c : bytes) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        DWORD written = 0;
        WriteFile(out, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr);
    }
    return answered;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (const std::optional<int> answered = AnswerOnConsole())
        return *answered;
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
