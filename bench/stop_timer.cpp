// Starts a command, sends it SIGINT after a delay and times what follows: how long until
// "已停止" appears on its standard error, and until it has ended. Prints one line:
//   STOPPED_MS EXIT_MS EXIT_CODE LAST_STATUS
// (STOPPED_MS is -1 when the text never came; EXIT_CODE is 128 + N for signal N; LAST_STATUS
// is the last status text before the stop, "-" when there was none). Its standard error goes
// on to the file ERR_FILE.
//
//   sortwell-stop-timer DELAY_SECONDS ERR_FILE COMMAND [ARG...]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DELAY_SECONDS ERR_FILE COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    const double delay = std::atof(argv[1]);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 2;
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        // The child takes Ctrl-C as a fresh process would, whatever this one inherited.
        signal(SIGINT, SIG_DFL);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    close(pipeFds[1]);
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    const auto sent = Clock::now();
    kill(pid, SIGINT);
    std::string err;
    double stoppedMs = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<size_t>(n));
        if (stoppedMs < 0 && err.find("已停止") != std::string::npos)
            stoppedMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double exitMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (FILE* out = std::fopen(argv[2], "wb")) {
        std::fwrite(err.data(), 1, err.size(), out);
        std::fclose(out);
    }
    // The last status text before the stop, up to its first ": ".
    std::string last = "-";
    for (size_t at = 0; (at = err.find("状态：", at)) != std::string::npos;) {
        at += std::string("状态：").size();
        const size_t end = err.find_first_of("\r\n:", at);
        std::string text = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (text != "已停止") last = text;
    }
    std::printf("%.1f %.1f %d %s\n", stoppedMs, exitMs, code, last.c_str());
    return 0;
}
