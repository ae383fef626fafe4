// SPDX-License-Identifier: MIT
#include "swayipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

// Passes commands to sway over a Unix socket whose path comes from the environment; each call
// opens its own connection and closes it, so no state is kept between calls.
bool swayipc::available() {
    return !qEnvironmentVariableIsEmpty("SWAYSOCK");
}

bool swayipc::run(const QByteArray& command) {
    const QByteArray path = qgetenv("SWAYSOCK");
    sockaddr_un address{};
    // Strictly shorter than sun_path, so the zeroed address still ends the copied path with a NUL.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // i3-ipc framing: magic, payload length and message type (0: run command), host order.
    QByteArray message("i3-ipc");
    const auto length = static_cast<std::uint32_t>(command.size());
    const std::uint32_t runCommand = 0;
    // A 4-byte command makes 6 + 4 + 4 + 4 = 18 bytes.
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&runCommand), sizeof runCommand);
    message.append(command);
    bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (qsizetype done = 0; sent && done < message.size();) {
        // A send may take only part of the message, so the loop resumes at `done`; MSG_NOSIGNAL
        // makes a closed peer an error, not a SIGPIPE.
        const ssize_t n = ::send(fd, message.constData() + done,
                                 static_cast<size_t>(message.size() - done), MSG_NOSIGNAL);
        sent = n > 0;
        done += n > 0 ? n : 0;
    }
    // sway drops a client that hangs up before it has read the command: wait for its answer.
    if (sent) {
        pollfd answer{fd, POLLIN, 0};
        constexpr int Patience = 500; // ms
        // A timeout still returns true: the result tells that the command went out, not that sway
        // carried it out.
        if (poll(&answer, 1, Patience) > 0) {
            char ignored[512];
            (void)!read(fd, ignored, sizeof ignored);
        }
    }
    close(fd);
    return sent;
}
