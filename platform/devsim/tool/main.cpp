// lumivex-devsim: drives the simulated machine of the running daemon.
//   lumivex-devsim list | plug ID | unplug ID | power ID on|off | suspend | resume
//                  | fault ID | errors ID N | signal ID on|off | capture ID BYTES | save ID FILE | step [N] | quit
#include <platform/devsim/Daemon.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: lumivex-devsim list | plug ID | unplug ID | power ID on|off | suspend | resume |\n"
                     "                      fault ID | errors ID N | signal ID on|off | capture ID BYTES | save ID FILE |\n"
                     "                      step [N] | quit\n");
        return 2;
    }
    std::string command = argv[1];
    for (int i = 2; i < argc; ++i) command += std::string(" ") + argv[i];
    std::string answer;
    const bool ok = platform::devsim::sendDaemonCommand(command, answer);
    std::fputs(answer.c_str(), ok ? stdout : stderr);
    if (!answer.empty() && answer.back() != '\n') std::fputc('\n', ok ? stdout : stderr);
    return ok ? 0 : 1;
}
