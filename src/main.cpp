// vexa-relayon: the program's entry point.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf(
          "Usage: vexa-relayon [options] [documents...]\n"
          "  --settings DIR   keep settings in DIR (also VEXA_RELAYON_SETTINGS)\n"
          "  --help           show this help\n");
      return 0;
    }
  }
  std::printf("VEXA Relayon: program skeleton\n");
  return 0;
}
