// A stand-in for the Steam client and the game in the play-session tests.
// Tests copy this program to a temp folder as "Steam/steam.exe" and as the
// game's "VRChat.exe" (a copy, not a link: the process's image path must be
// the copied file). A script could not stand in, since its image would be
// the shell.
//
// Run as "steam.exe", it appends its arguments (one line, separated by
// spaces) to the file named by KIV_PLAY_HELPER_LOG. Given "-applaunch
// 438100", it starts the program named by KIV_PLAY_HELPER_GAME and exits,
// as a second Steam client hands the launch to the running one. Otherwise,
// and as the game, it runs until a signal ends it.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

std::string own_file_name() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(path.find_last_of('/') + 1);
}

void append_line(const char* file, const std::string& line) {
  if (file == nullptr) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (own_file_name() == "steam.exe") {
    std::string line;
    bool launches_game = false;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) line += ' ';
      line += argv[i];
      if (std::strcmp(argv[i], "-applaunch") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "438100") == 0) {
        launches_game = true;
      }
    }
    append_line(std::getenv("KIV_PLAY_HELPER_LOG"), line);
    if (launches_game) {
      const char* game = std::getenv("KIV_PLAY_HELPER_GAME");
      if (game == nullptr) return 2;
      char* game_argv[] = {const_cast<char*>(game), nullptr};
      pid_t pid = 0;
      return ::posix_spawn(&pid, game, nullptr, nullptr, game_argv, environ) == 0 ? 0 : 3;
    }
  }
  for (;;) ::pause();
}
