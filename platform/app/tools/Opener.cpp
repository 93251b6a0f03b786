// halyard-open: the opener. A program file given to it is started, with the arguments that follow
// it, on its own (a session of its own, standard streams on /dev/null) and left running, as a
// desktop starts an application; a folder, document or address goes to the desktop's default
// application through xdg-open.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

bool IsProgramFile(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, X_OK) == 0;
}

int Spawn(const char* program, char* const argv[], bool ownSession) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (ownSession) {
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    pid_t pid = 0;
    int error = ownSession ? ::posix_spawn(&pid, program, &actions, &attributes, argv, environ)
                           : ::posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "halyard-open: cannot start %s: %s\n", program, std::strerror(error));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: halyard-open <program [arguments...] | folder | file | address>\n");
        return 2;
    }
    if (IsProgramFile(argv[1])) {
        // Not waited for: the caller goes on (or ends) while the program runs. argv ends in null.
        return Spawn(argv[1], argv + 1, true);
    }
    if (argc != 2) {
        std::fprintf(stderr, "halyard-open: only a program takes arguments\n");
        return 2;
    }
    char xdgOpen[] = "xdg-open";
    char* const openArgv[] = {xdgOpen, argv[1], nullptr};
    ::execvp(xdgOpen, openArgv);
    std::fprintf(stderr, "halyard-open: cannot start xdg-open: %s\n", std::strerror(errno));
    return 1;
}
