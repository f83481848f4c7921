// A stand-in for the client in the updater's end-to-end tests: it notes each start in
// client-starts.log beside its program file and runs until it is told to end.
#include <climits>
#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

int main()
{
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 1;
    std::string log(exe, static_cast<size_t>(n));
    log = log.substr(0, log.rfind('/')) + "/client-starts.log";
    {
        std::ofstream out(log, std::ios::app);
        out << getpid() << '\n';
    }
    for (;;)
        pause();
}
