#pragma once
// How core code reaches the person in front of it. The window implements these with Qt, the
// command-line tool with the terminal, tests with recorders.
#include <string>

namespace velkor {

enum class BoxIcon { Error, Warning, Information };

class MessageBoxSink {
public:
    virtual ~MessageBoxSink() = default;
    // Shows a modal box and returns when it has been closed.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption,
                                BoxIcon icon) = 0;
};

// A line for the message list. Returns once the line has been shown.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void ShowStatus(const std::string& line) = 0;
};

// Lines of the message list written by the window's own thread (Memo1 appends).
class MemoSink {
public:
    virtual ~MemoSink() = default;
    virtual void AppendMemo(const std::string& line) = 0;
};

}  // namespace velkor
