// Copies standard input to standard output. With the argument "binary" both
// streams are first switched to binary mode, as the program must do at
// start-up; with "text" the C runtime's default text mode stays.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "binary") != 0 && std::strcmp(argv[1], "text") != 0)) {
    std::fputs("usage: windows_byte_echo binary|text\n", stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "binary") == 0) {
    if (_setmode(_fileno(stdin), _O_BINARY) == -1 || _setmode(_fileno(stdout), _O_BINARY) == -1) {
      std::perror("_setmode");
      return 1;
    }
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (std::fwrite(buffer, 1, n, stdout) != n) return 1;
  }
  return std::ferror(stdin) || std::fflush(stdout) != 0 ? 1 : 0;
}
