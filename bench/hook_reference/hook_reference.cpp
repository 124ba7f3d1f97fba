// The reference of bench/hook_startup: the smallest C++ program that makes the hook client's
// loopback exchange (connect, hello line, greeting, report line, answer) and prints the answer,
// or says that it could not connect.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

static bool read_line(int fd, std::string& buffered, std::string& line)
{
    for (;;) {
        auto nl = buffered.find('\n');
        if (nl != std::string::npos) {
            line.assign(buffered, 0, nl);
            buffered.erase(0, nl + 1);
            return true;
        }
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        buffered.append(buf, static_cast<std::size_t>(n));
    }
}

static bool send_all(int fd, const std::string& s)
{
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

int main(int argc, char** argv)
{
    const char* port = std::getenv("HOOK_REFERENCE_PORT");
    if (!port || argc < 2)
        return 2;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Says why, as the hook client does.
        std::fprintf(stderr, "could not reach the terminal host: %s\n", std::strerror(errno));
        return 1;
    }
    std::string buffered, line;
    if (!send_all(fd, "{\"hook\":true,\"op\":\"hello\",\"token\":\"tok\"}\n") || !read_line(fd, buffered, line))
        return 1;
    std::string report = "{\"op\":\"hook\",\"payload\":{\"event\":\"done\",\"summary\":\"" + std::string(argv[1])
        + "\"},\"sid\":\"S1\"}\n";
    if (!send_all(fd, report) || !read_line(fd, buffered, line))
        return 1;
    ::close(fd);
    std::printf("%s\n", line.c_str());
    return 0;
}
