// A real web server for tests: nginx from the system's packages, started on
// 127.0.0.1 on a free port with a configuration written into a new
// temporary folder, serving the files of that folder's "www", and stopped
// (and the folder removed) when the object goes. Files under "www/ssi" go
// through server-side includes: their length is not known beforehand, so
// an HTTP/1.1 reply carries them chunked.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace httppeer {

class NginxServer {
 public:
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // False when nginx is missing or did not start; Error says why.
  bool Ok() const { return pid_ > 0; }
  const std::string& Error() const { return error_; }

  uint16_t Port() const { return port_; }
  std::string Host() const;
  std::string Url(const std::string& path) const;
  const std::string& Root() const { return root_; }

  // Writes a file under www (name without a leading '/'); a modified time
  // other than 0 is set on it.
  bool WriteFile(const std::string& name, const std::string& content, time_t modified = 0);

  // The nginx program, or empty when none is installed.
  static std::string FindProgram();

 private:
  bool StartOn(const std::string& program, uint16_t port);
  void Stop();

  std::string folder_;
  std::string root_;
  std::string error_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace httppeer
