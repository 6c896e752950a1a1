// The process entry: the usual start of a native program, then `run`.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"

namespace {

// A standard stream closed at launch is reopened on /dev/null, so that the
// next file the program opens does not become "standard error" by accident.
void reopen_closed_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_std_streams();
  // Writing to a closed pipe is an error to handle, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_NAME, "main", 0, 0, 0);
  int code = tarnfeld::run(argc, argv);
  // `run` has closed the library; worker threads may still be busy, so no
  // destructor of the program's own runs at exit.
  std::fflush(nullptr);
  std::_Exit(code);
}
