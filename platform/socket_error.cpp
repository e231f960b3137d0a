/*
 * Translates errno values into Winsock numbers by a fixed table and keeps the result per thread as
 * the last socket error. Failing socket calls call SocketFailFromErrno, and callers read the
 * number back with SocketGetLastError on the same thread.
 */
#include "platform/socket_error.h"

#include <cerrno>
#include <cstdio>

#include "platform/debug_output.h"

namespace platform {
namespace {
// Per thread, so an error stored on one thread is never seen by another.
thread_local int t_lastError = 0;

struct ErrnoEntry {
  int err;
  int winsock;
};

// EAGAIN and EWOULDBLOCK may be one value; the table lists each errno once.
constexpr ErrnoEntry kTable[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},          {ENFILE, 10024},       {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},     {ENETUNREACH, 10051},
    {ENETRESET, 10052},    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {EPIPE, 10054},
    {ENOBUFS, 10055},      {ENOMEM, 10055},          {EISCONN, 10056},      {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
    {ELOOP, 10062},        {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},    {EUSERS, 10068},          {EDQUOT, 10069},       {ESTALE, 10070},
    {EREMOTE, 10071},
};
}  // namespace

int WinsockErrorFromErrno(int err) {
  // EWOULDBLOCK is checked before the table because it may share EAGAIN's value; both give 10035.
  if (err == EWOULDBLOCK) return kWsaEWouldBlock;
  if (err == EOPNOTSUPP) return 10045;  // ENOTSUP may share its value
  for (const ErrnoEntry& entry : kTable) {
    if (entry.err == err) return entry.winsock;
  }
  // An unmapped errno is reported once per occurrence on the debug output, and the caller sees
  // 10022.
  char line[96];
  std::snprintf(line, sizeof line, "socket: errno %d has no Winsock number, reported as 10022\n", err);
  OutputDebugStringA(line);
  return kWsaEInval;
}

int SocketGetLastError() { return t_lastError; }

void SocketSetLastError(int winsockError) { t_lastError = winsockError; }

// Always returns -1, so a caller can return its result directly as kSocketError.
int SocketFailFromErrno(int err) {
  t_lastError = WinsockErrorFromErrno(err);
  return -1;
}

}  // namespace platform
