// Sandbox syslog receiver: binds a datagram socket at the given path (the sandbox's /dev/log) and
// appends each message as "<priority>\t<text>\n" to the capture file, flushed at once.
//
// Usage: appliance_syslogd SOCKET CAPTURE
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Splits "<PRI>rest" into the priority (severity and facility) and the text after the header.
bool ParseMessage(const std::string &raw, int *priority, std::string *text) {
    if (raw.size() < 3 || raw[0] != '<') {
        return false;
    }
    size_t close = raw.find('>');
    if (close == std::string::npos) {
        return false;
    }
    *priority = atoi(raw.substr(1, close - 1).c_str());
    *text = raw.substr(close + 1);
    // glibc sends "Mmm dd hh:mm:ss ident[pid]: text"; keep "ident[pid]: text".
    if (text->size() > 16 && (*text)[3] == ' ' && (*text)[6] == ' ' && (*text)[15] == ' ') {
        *text = text->substr(16);
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) {
        text->pop_back();
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: appliance_syslogd SOCKET CAPTURE\n");
        return 2;
    }
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", argv[1]);
    unlink(argv[1]);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        fprintf(stderr, "appliance_syslogd: bind %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    chmod(argv[1], 0666);
    FILE *capture = fopen(argv[2], "a");
    if (capture == nullptr) {
        fprintf(stderr, "appliance_syslogd: open %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    static char buffer[65536];
    for (;;) {
        ssize_t length = recv(sock, buffer, sizeof(buffer), 0);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        int priority = 0;
        std::string text;
        if (ParseMessage(std::string(buffer, static_cast<size_t>(length)), &priority, &text)) {
            fprintf(capture, "%d\t%s\n", priority, text.c_str());
            fflush(capture);
        }
    }
}
