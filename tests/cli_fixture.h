// The fixture of the end-to-end tests: sortwell-cli run in a folder of its own, its standard
// streams captured in files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;
    std::string err;
    std::string out;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("sortwell-cli-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    pid_t Spawn(const std::vector<std::string>& args, std::string program = SORTWELL_CLI_PATH) {
        std::vector<char*> argv;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdin_.c_str(), O_RDONLY, 0);
        if (stdoutFd_ >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd_, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, Path("stdout").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, Path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        std::vector<std::string> env = {"LC_ALL=" + locale_, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Result Finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        Result r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = ReadFile(Path("stderr"));
        r.out = ReadFile(Path("stdout"));
        return r;
    }

    Result Run(const std::vector<std::string>& args) { return Finish(Spawn(args)); }
    // With standard output on `fd` (its `out` stays empty).
    Result RunWithStdout(const std::vector<std::string>& args, int fd) {
        stdoutFd_ = fd;
        const pid_t pid = Spawn(args);
        stdoutFd_ = -1;
        WriteFile(Path("stdout"), "");
        return Finish(pid);
    }

    // Runs the program and gives its peak resident memory in KiB, as GNU time reports it: a
    // child started from this test directly would count the test's own pages in its peak.
    Result RunMeasured(const std::vector<std::string>& args, long& peakKib) {
        std::vector<std::string> timed = {"-f", "%M", "-o", Path("peak").string(),
                                          SORTWELL_CLI_PATH};
        timed.insert(timed.end(), args.begin(), args.end());
        const Result r = Finish(Spawn(timed, "/usr/bin/time"));
        peakKib = std::stol(ReadFile(Path("peak")));
        return r;
    }

    // The names of the files in the test's folder, but for the program's stdout and stderr.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename();
            if (name != "stdout" && name != "stderr") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::string stdin_ = "/dev/null";  // what the program reads as standard input
    std::string locale_ = "C";  // the program's LC_ALL
    int stdoutFd_ = -1;  // standard output's file when set, else the file "stdout"
};

// How many of the process's file descriptors lead to the absolute path, found by name.
inline int TimesOpen(pid_t pid, const fs::path& path) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    int times = 0;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        if (fs::read_symlink(entry.path(), error) == path) ++times;
    }
    return times;
}

inline bool HoldsOpen(pid_t pid, const fs::path& path) { return TimesOpen(pid, path) > 0; }

// Whether the process has threads besides its first: its job has started.
inline bool JobStarted(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8)) > 1;
    }
    return false;
}

// Whether the process has ended; its status is left for Finish.
inline bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

template <typename Condition>
void WaitUntil(Condition condition) {
    while (!condition()) usleep(1000);
}


}  // namespace
