#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace platform {
namespace {

// Owns the spawn settings so every exit path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int status = 0;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The program starts clean: no signal blocked or caught, its own session,
    // /dev/null for the standard descriptors and nothing else open.
    int steps[] = {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0),
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0),
        posix_spawn_file_actions_adddup2(&actions, 1, 2),
        posix_spawn_file_actions_addclosefrom_np(&actions, 3),
        posix_spawnattr_setsigmask(&attributes, &none),
        posix_spawnattr_setsigdefault(&attributes, &all),
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID),
    };
    for (int step : steps) {
      if (step != 0 && status == 0) status = step;
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool ReadStatus(int fd, int& value) {
  char* out = reinterpret_cast<char*>(&value);
  size_t done = 0;
  while (done < sizeof value) {
    ssize_t n = read(fd, out + done, sizeof value - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A bare program name is looked up in the absolute folders of PATH, as the
// system it stands in for finds a command without a folder. Relative
// entries are skipped, so the current folder never supplies the program.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

}  // namespace

bool LaunchDetached(const std::string& name, const std::vector<std::string>& arguments) {
  if (name.empty() || (name[0] != '/' && name.find('/') != std::string::npos)) {
    errno = EINVAL;
    return false;
  }
  const std::string program = name[0] == '/' ? name : FindOnPath(name);
  if (program.empty()) {
    errno = ENOENT;
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup;
  if (setup.status != 0) {
    errno = setup.status;
    return false;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  // A short-lived go-between starts the program and exits at once, so the
  // program is adopted by init, which reaps it; we only wait for the
  // go-between. It runs with every signal blocked so that no handler of the
  // host runs in it, and makes only calls that are safe after fork.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t middle = fork();
  if (middle == 0) {
    pid_t started;
    int result = posix_spawn(&started, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    ssize_t ignored = write(report[1], &result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(report[1]);
  if (middle < 0) {
    close(report[0]);
    errno = forkError;
    return false;
  }
  int result = 0;
  if (!ReadStatus(report[0], result)) result = ECHILD;
  close(report[0]);
  // ECHILD: the host reaps children itself or ignores SIGCHLD.
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (result != 0) {
    errno = result;
    return false;
  }
  return true;
}

}  // namespace platform
