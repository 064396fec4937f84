#pragma once
// One running window per user: a lock file stands for the named mutex and a local socket beside
// it lets a second start ask the first to come forward.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace velkor::app {

class SingleInstance : public QObject {
public:
    enum class Result {
        First,      // this process holds the lock and serves requests to come forward
        Second,     // another one holds it; it was asked to come forward (when reachable)
        LockFailed  // the lock file could not be made, or its folder is not private
    };

    // folder: where the lock and the socket live (empty: the user's runtime folder).
    // name: the fixed window title the lock is named after.
    SingleInstance(QString folder, QString name);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Result Check();

    // Why Check said LockFailed (empty when the system gave no reason).
    const QString& Problem() const { return problem_; }

    // Runs when another start asks this window to come forward.
    void OnComeForward(std::function<void()> handler) { comeForward_ = std::move(handler); }

    // The user's runtime folder for the lock (created 0700 when missing).
    static QString DefaultFolder();

    QString LockPath() const;
    QString SocketPath() const;

private:
    void Serve();
    QString folder_;
    QString name_;
    QString problem_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> comeForward_;
};

}  // namespace velkor::app
