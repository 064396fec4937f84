/*
 * Lets one process per folder and name be the running one. Check makes sure that the folder is
 * private, opens the lock file and tries to lock it; the winner goes on to Serve, which listens on
 * a socket beside the lock, and a loser connects there to send its request. The lock alone decides
 * who is first, and it lasts as long as lockFd_ stays open.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <string>

#include "velkor/base/files.hpp"
#include "velkor/base/tmp_folder.hpp"

namespace velkor::app {
namespace {

constexpr int kConnectTimeoutMs = 1000;
const QByteArray kComeForward = QByteArrayLiteral("come-forward\n");

// A title with a slash in it must not lead out of the folder: "My App/1" gives "My_App_1".
QString FileSafe(const QString& name) {
    QString s = name;
    s.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return s;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QString name)
    : folder_(folder.isEmpty() ? DefaultFolder() : std::move(folder)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    // The server goes while the lock is still held: its socket must be gone before another start
    // can take the lock and listen at the same path.
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

QString SingleInstance::DefaultFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString folder =
        runtime.isEmpty()
            ? QString::fromLocal8Bit(
                  UserTmpFolder("/tmp/velkor-updater-" + std::to_string(::getuid())).c_str())
            : QString::fromLocal8Bit(runtime);
    if (!QDir(folder).exists())
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString SingleInstance::LockPath() const {
    return folder_ + QLatin1Char('/') + FileSafe(name_) + QStringLiteral(".lock");
}
QString SingleInstance::SocketPath() const {
    return folder_ + QLatin1Char('/') + FileSafe(name_) + QStringLiteral(".sock");
}

SingleInstance::Result SingleInstance::Check() {
    // Under /tmp anyone may have made the folder first, with a link for the lock or holding the
    // lock itself: only a folder of our own is used.
    std::string why;
    if (!CheckPrivateFolder(QFile::encodeName(folder_).toStdString(), &why)) {
        problem_ = QString::fromLocal8Bit(why.c_str()) +
                   QStringLiteral(
                       ". The folder cannot be trusted: it may have been made by another "
                       "user. Remove it, or set XDG_RUNTIME_DIR.");
        return Result::LockFailed;
    }
    const QByteArray lockPath = QFile::encodeName(LockPath());
    // O_NOFOLLOW refuses a link in place of the lock file, O_NONBLOCK keeps open() from waiting on
    // a special file, and O_CLOEXEC keeps programs started later from inheriting the lock.
    const int fd =
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ =
            QStringLiteral("%1: %2").arg(LockPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return Result::LockFailed;
    }
    struct stat st {};
    // Looks at the opened descriptor, not the path, so the file checked is the very one that gets
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        problem_ = QStringLiteral("%1: not a file of this user's").arg(LockPath());
        return Result::LockFailed;
    }
    // flock is atomic: of two starts at the same moment exactly one gets it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;  // before close() may change it
        ::close(fd);
        if (error != EWOULDBLOCK)
            return Result::LockFailed;
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        // Connecting and writing may each wait up to a second. The result is Second even when
        // nobody answers, because the lock is taken either way.
        if (socket.waitForConnected(kConnectTimeoutMs)) {
            socket.write(kComeForward);
            socket.waitForBytesWritten(kConnectTimeoutMs);
            socket.disconnectFromServer();
        }
        return Result::Second;
    }
    lockFd_ = fd;
    Serve();
    return Result::First;
}

void SingleInstance::Serve() {
    // We hold the lock, so a socket file left there is a crashed predecessor's.
    QLocalServer::removeServer(SocketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Without a socket this process is still First; later starts just cannot call it forward.
    if (!server_->listen(SocketPath()))
        return;
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                const QByteArray request = peer->readAll();
                // comeForward_ is looked up when a request arrives, so the handler may be set
                // after Check.
                if (request.contains(kComeForward.trimmed()) && comeForward_)
                    comeForward_();
            });
        }
    });
}

}  // namespace velkor::app
