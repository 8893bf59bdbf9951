// Helpers for the MCP server's tests: a session over real descriptors, a child stand-in script
// in a temporary folder, and the real dorvctl mcp fed from a file.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "front/d_mcp/mcp.h"

namespace dorv_test {

// An anonymous file holding `bytes`, read from its start.
inline int BytesFd(const std::string& bytes) {
  int fd = ::memfd_create("mcp-bytes", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

inline std::string ReadAllFd(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  std::string all;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<size_t>(n));
  return all;
}

// Everything the server writes for `input`.
inline std::string Session(const std::string& input, const dorv_lib::d_mcp::runTool_t& run) {
  int in = BytesFd(input), out = BytesFd("");
  dorv_lib::d_mcp::Mcp_ServeFds(in, out, run);
  std::string written = ReadAllFd(out);
  ::close(in);
  ::close(out);
  return written;
}

// A temporary folder with executable scripts in it, removed at the end.
class StandIns {
 public:
  StandIns() {
    char tmpl[] = "/tmp/dorv-mcp-test-XXXXXX";
    if (char* p = ::mkdtemp(tmpl)) dir_ = p;
  }
  ~StandIns() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandIns(const StandIns&) = delete;
  // Writes a /bin/sh script `name` with `body` and returns its path.
  std::string Script(const std::string& name, const std::string& body) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

struct mcpRun_t {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the real `dorvctl mcp` with `input` on standard input and HOME set to `home`. With
// `closedOut` its standard output is a pipe whose reading end is already closed.
inline mcpRun_t RunDorvctlMcp(const std::string& input, const std::string& home,
                              bool closedOut = false) {
  mcpRun_t r;
  int in = BytesFd(input), out = BytesFd(""), err = BytesFd("");
  int dead[2] = {-1, -1};
  if (closedOut && ::pipe2(dead, O_CLOEXEC) == 0) ::close(dead[0]);
  // Everything the child needs is made before fork: the test process has threads.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
  env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(DORVCTL_BIN), const_cast<char*>("mcp"), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(closedOut ? dead[1] : out, 1);
    ::dup2(err, 2);
    ::execve(DORVCTL_BIN, argv, envp.data());
    ::_exit(127);
  }
  if (closedOut) ::close(dead[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadAllFd(out);
  r.err = ReadAllFd(err);
  ::close(in);
  ::close(out);
  ::close(err);
  return r;
}

}  // namespace dorv_test
