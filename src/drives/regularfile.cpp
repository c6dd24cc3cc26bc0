#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

bool openRegularFile(const QString& path, QFile& file, OpenFailure* failure) {
    OpenFailure ignored;
    if (failure == nullptr)
        failure = &ignored;
    const auto notRegular = [failure] {
        *failure = {true, QStringLiteral("not a regular file")};
        return false;
    };
    const auto systemFailure = [failure](int error) {
        *failure = {false, error == ENOENT ? QStringLiteral("no such file")
                                           : QString::fromLocal8Bit(std::strerror(error))};
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::stat(name.constData(), &before) != 0)
        return systemFailure(errno);
    if (!S_ISREG(before.st_mode))
        return notRegular();
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return systemFailure(errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    // Reads of a regular file never wait, O_NONBLOCK or not; it was only for the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *failure = {false, file.errorString()};
        return false;
    }
    return true;
}

}  // namespace velmora
