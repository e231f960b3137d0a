/*
 * Runs a private nginx for tests. It finds the binary and makes a temporary folder with a document
 * root and a temp directory. It then tries up to five times to start nginx on a loopback port held
 * by a HeldPort. StartOn writes the configuration, forks and executes nginx, and polls until the
 * port accepts, the child exits, or the wait runs out. Failures leave a reason in error_.
 * WriteFile puts content under the root with an optional modification time. Stop ends the process,
 * and the destructor also deletes the folder.
 */
#include "tests/peers/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace httppeer {
namespace {

// Number of ports tried by the constructor before giving up.
constexpr int kStartTries = 5;
// How long each start attempt may take before the child is killed.
constexpr int kReadyWaitMs = 30000;

// A loopback port held, not listening, by a socket that lets only another
// SO_REUSEPORT socket of this user share it: nginx ("reuseport") can bind
// it, while no other program's server can take it before nginx listens,
// so whatever accepts there is nginx. fd is -1 when none was found.
struct HeldPort {
  int fd = -1;
  uint16_t port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname then reads which one it chose.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
};

// Readiness probe: true only when a connection to the loopback port succeeds. The socket is closed
// right away either way.
bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Truncates the file first; a file that cannot be opened also yields false through the stream
// state.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// Returns an empty string when the file cannot be read.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Used with FTW_DEPTH, so a directory's entries are removed before the directory itself, which
// lets remove succeed on it.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

// Returns the first candidate that is executable, or an empty string when none is.
std::string NginxServer::FindProgram() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx", "/sbin/nginx"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return std::string();
}

NginxServer::NginxServer() {
  const std::string program = FindProgram();
  if (program.empty()) {
    error_ = "nginx is not installed (scripts/test installs it)";
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  // Uses TMPDIR unless it is unset or empty, then falls back to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qav-nginx-XXXXXX";
  if (!::mkdtemp(&pattern[0])) {
    error_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  root_ = folder_ + "/www";
  // Readable by all: a worker may run as an unprivileged user.
  ::chmod(folder_.c_str(), 0755);
  ::mkdir(root_.c_str(), 0755);
  ::mkdir((folder_ + "/tmp").c_str(), 0755);
  // Stops as soon as StartOn sets pid_; each failed attempt overwrites error_, so the last reason
  // remains.
  for (int attempt = 0; attempt < kStartTries && pid_ <= 0; ++attempt) {
    HeldPort held;
    // held stays bound during StartOn, so the port cannot be taken by another program until nginx
    // binds it alongside.
    if (held.fd >= 0) StartOn(program, held.port);
  }
}

NginxServer::~NginxServer() {
  Stop();
  // FTW_PHYS keeps symbolic links from being followed out of the folder.
  if (!folder_.empty()) ::nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool NginxServer::StartOn(const std::string& program, uint16_t port) {
  const std::string conf = folder_ + "/nginx.conf";
  const std::string log = folder_ + "/error.log";
  const std::string temp = folder_ + "/tmp";
  std::ostringstream text;
  // daemon off and master_process off keep nginx in the forked process itself, so kill and waitpid
  // on pid_ reach it. All temp paths point into the folder, and files under /ssi/ get server-side
  // includes.
  text << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << folder_ << "/nginx.pid;\n"
       << "error_log " << log << " warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  client_body_temp_path " << temp << "/body;\n"
       << "  proxy_temp_path " << temp << "/proxy;\n"
       << "  fastcgi_temp_path " << temp << "/fastcgi;\n"
       << "  uwsgi_temp_path " << temp << "/uwsgi;\n"
       << "  scgi_temp_path " << temp << "/scgi;\n"
       << "  types { text/plain txt; }\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << " reuseport;\n"
       << "    server_name localhost;\n"
       << "    root " << root_ << ";\n"
       << "    location /ssi/ { ssi on; ssi_types *; }\n"
       << "  }\n"
       << "}\n";
  if (!WriteText(conf, text.str())) {
    error_ = "cannot write " + conf;
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    error_ = "fork failed";
    return false;
  }
  // The child sends its standard streams to /dev/null; exit status 127 means execl failed.
  if (child == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execl(program.c_str(), "nginx", "-p", folder_.c_str(), "-c", conf.c_str(), "-e", log.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The child ended before accepting; its error log becomes the reason.
    if (::waitpid(child, &status, WNOHANG) == child) {
      error_ = "nginx exited: " + ReadText(log);
      return false;
    }
    if (Accepts(port)) {
      pid_ = child;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  error_ = "nginx did not accept on port " + std::to_string(port) + ": " + ReadText(log);
  return false;
}

void NginxServer::Stop() {
  // Does nothing when nginx is not running, so calling it after a failed start or a second time is
  // harmless.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string NginxServer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::Url(const std::string& path) const { return "http://" + Host() + path; }

bool NginxServer::WriteFile(const std::string& name, const std::string& content, time_t modified) {
  const std::string path = root_ + "/" + name;
  // Creates each parent directory, e.g. for "a/b/c.txt" root/a then root/a/b; errors such as an
  // existing directory are ignored.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    ::mkdir((root_ + "/" + name.substr(0, slash)).c_str(), 0755);
  }
  if (!WriteText(path, content)) return false;
  ::chmod(path.c_str(), 0644);
  // 0 keeps the time of the write; any other value sets both access and modification time.
  if (modified != 0) {
    utimbuf times{modified, modified};
    if (::utime(path.c_str(), &times) != 0) return false;
  }
  return true;
}

}  // namespace httppeer
